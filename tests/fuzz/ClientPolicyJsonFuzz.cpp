// Reads arbitrary text as the JSON policies of the client settings. A conversion may end only in
// the JSON reader's range error (an integer beyond 32 bits); otherwise it gives nothing or the
// entries its policy names: 10 to 12 for the partner lists, at most 4 for wake-on-LAN, 2 or 13
// for the incoming access control (which never throws).
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/ClientSettingsConverter.h"
#include "../support/QuietLogging.h"

#include <json/json.h>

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

    rdclientbase::ClientSettingsConverter converter;
    try {
        const auto lists = converter.Convert(L"BlackWhitelist", text, true);
        if (!lists.empty() && (lists.size() < 10 || lists.size() > 12))
            std::abort();
    } catch (const Json::LogicError&) {
    }
    try {
        if (converter.Convert(L"WakeOnLan", text, false).size() > 4)
            std::abort();
    } catch (const Json::LogicError&) {
    }
    const size_t access = converter.Convert(L"AccessControlIncoming", text, true).size();
    if (access != 0 && access != 2 && access != 13)
        std::abort();
    return 0;
}
