#include "session/MeetingAccessControl.h"
#include "session/MeetingAccessControlWriter.h"

#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>

namespace key = rdshared::UserSettingsKeys;

namespace meetingaccesscontrolprofile {
namespace {

// A setting outside a byte's range is no access value of ours: it counts as denied.
uint8_t AsByte(int32_t value, uint8_t outside) { return value >= 0 && value <= 255 ? uint8_t(value) : outside; }

} // namespace
} // namespace meetingaccesscontrolprofile

void MeetingAccessControl::LoadLocalProfile(MeetingAccessControl& profile)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int32_t type = settings ? settings->GetInt(key::AccessControl_Meeting_AC_AccessControlType) : 0;
    if (type == MeetingCustom) {
        LoadCustomProfile(profile);
        return;
    }
    profile = MeetingAccessControl(meetingaccesscontrolprofile::AsByte(type, MeetingDenyAll));
}

void MeetingAccessControl::LoadCustomProfile(MeetingAccessControl& profile)
{
    const wchar_t* const* valueKeys = MeetingAccessControlValueKeys();
    profile = MeetingAccessControl(MeetingFullAccess);
    profile.type = MeetingCustom;
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    for (uint32_t index = 0; index < StoredValueCount; ++index)
        profile.values[index] = meetingaccesscontrolprofile::AsByte(settings->GetInt(valueKeys[index]), 2);
}

void MeetingAccessControl::WriteLocalProfile(uint8_t paramId, rdhelper::BCommand& command)
{
    MeetingAccessControl profile(MeetingDenyAll);
    LoadLocalProfile(profile);
    profile.WriteToBCommand(paramId, command);
}
