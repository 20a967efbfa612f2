#include "session/MeetingAccessControl.h"

#include "settings/UserSettingsKeys.h"

namespace key = rdshared::UserSettingsKeys;

MeetingAccessControl::MeetingAccessControl(uint8_t accessType) : type(accessType)
{
    switch (accessType) {
    case MeetingFullAccess:
        values = {0, 0, 0, 0, 0, 0, 0, 0};
        break;
    case MeetingHostAndJoin:
        values = {0, 0, 1, 1, 1, 1, 1, 0};
        break;
    default:
        values = {1, 1, 1, 1, 1, 1, 1, 1};
        break;
    }
}

void MeetingAccessControl::SaveType(const std::function<void(const std::wstring&, int32_t)>& save) const
{
    save(key::AccessControl_Meeting_AC_AccessControlType, type);
}

void MeetingAccessControl::SaveValues(
    const std::function<void(const std::wstring&, const rdhelper::PropertyValue&)>& save) const
{
    // In the order of the values.
    const wchar_t* const valueKeys[StoredValueCount] = {
        key::AccessControl_Meeting_AC_Custom_HostAMeetingAccess,
        key::AccessControl_Meeting_AC_Custom_JoinAMeetingAccess,
        key::AccessControl_Meeting_AC_Custom_ControlRemoteComputersAccess,
        key::AccessControl_Meeting_AC_Custom_ControlThisComputersAccess,
        key::AccessControl_Meeting_AC_Custom_RecordMeetingAccess,
        key::AccessControl_Meeting_AC_Custom_ShareMyFilesAccess,
        key::AccessControl_Meeting_AC_Custom_ShareFilesWithMeAccess,
    };
    for (uint32_t index = 0; index < StoredValueCount; ++index)
        save(valueKeys[index], static_cast<int32_t>(values[index]));
}
