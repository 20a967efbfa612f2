// Reads the instant-support record from arbitrary command records. Nothing may throw or crash;
// every time field is either a valid time or not-a-date-time.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/InstantSupportData.h"

#include <cstdlib>
#include <limits>

// Unterminated texts are logged; the logger stays out of the way.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    const auto record = rdhelper::InstantSupportData::FromBCommand(command);
    for (const auto& time : {record->time224, record->expiryTime, record->time226, record->time227, record->time231}) {
        if (time.is_special() && !time.is_not_a_date_time())
            std::abort();
    }
    (void)record->IsExpired();
    if (record->bytes230.length != command.GetParam(230).length)
        std::abort();
    return 0;
}
