// Reads arbitrary text as meeting policies. The readers must not throw or crash, and a reader
// that answers false for a record of a preset type must leave it as it was.
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/CInteractionDefaults.h"
#include "session/MeetingAccessControl.h"
#include "settings/MeetingJsonReaders.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    const std::wstring text = rdhelper::Utf8ToWString(std::string(reinterpret_cast<const char*>(data), size));

    rdclientbase::CInteractionDefaults defaults(1);
    if (!rdshared::ReadMeetingInteractionDefaults(text, defaults) && defaults.type != 1)
        std::abort();
    rdclientbase::CInteractionDefaults custom(2);
    rdshared::ReadMeetingInteractionDefaults(text, custom);

    MeetingAccessControl access(0);
    if (!rdshared::ReadMeetingAccessControls(text, access) && access.values != MeetingAccessControl(0).values)
        std::abort();
    MeetingAccessControl customAccess(2);
    rdshared::ReadMeetingAccessControls(text, customAccess);
    return 0;
}
