// Reads arbitrary text as every JSON policy of the user settings. Nothing may throw or crash; a
// quality policy gives all seven entries or none, and an access-control text that the reader
// refuses leaves the record as it was.
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/RCAccessControl.h"
#include "settings/UserSettingsConverter.h"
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
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical + 1);
    static rdshared::UserSettingsConverter converter;
    const std::wstring text = rdhelper::Utf8ToWString(std::string(reinterpret_cast<const char*>(data), size));

    for (const wchar_t* name : {L"RemoteControlQuality", L"MeetingQuality"}) {
        const auto result = converter.Convert(name, text, false);
        if (!result.empty() && result.size() != 7)
            std::abort();
    }
    for (const wchar_t* name : {L"MeetingParticipantInteraction", L"ConferenceCall", L"AccessControlOutgoing",
                                L"AccessControlMeetings", L"RemoteControlInvitation", L"MeetingInvitation"})
        converter.Convert(name, text, true);

    rdclientbase::RCAccessControl record(rdclientbase::RCAccessControl::ConfirmAll);
    if (!rdclientbase::ReadRCAccessControlJson(text, record) &&
        (record.getType() != rdclientbase::RCAccessControl::ConfirmAll ||
         !(record == rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::ConfirmAll))))
        std::abort();
    return 0;
}
