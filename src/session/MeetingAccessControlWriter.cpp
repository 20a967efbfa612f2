#include "session/MeetingAccessControlWriter.h"

#include "settings/UserSettingsKeys.h"

namespace key = rdshared::UserSettingsKeys;

MeetingAccessControl MakeMeetingAccessControl(uint8_t accessType)
{
    return MeetingAccessControl(accessType);
}

const wchar_t* const* MeetingAccessControlValueKeys()
{
    static const wchar_t* const valueKeys[MeetingAccessControl::StoredValueCount] = {
        key::AccessControl_Meeting_AC_Custom_HostAMeetingAccess,
        key::AccessControl_Meeting_AC_Custom_JoinAMeetingAccess,
        key::AccessControl_Meeting_AC_Custom_ControlRemoteComputersAccess,
        key::AccessControl_Meeting_AC_Custom_ControlThisComputersAccess,
        key::AccessControl_Meeting_AC_Custom_RecordMeetingAccess,
        key::AccessControl_Meeting_AC_Custom_ShareMyFilesAccess,
        key::AccessControl_Meeting_AC_Custom_ShareFilesWithMeAccess,
    };
    return valueKeys;
}

void WriteMeetingAccessControlType(const MeetingAccessControl& accessControl, const MeetingAccessControlTypeWriter& writer)
{
    writer(key::AccessControl_Meeting_AC_AccessControlType, accessControl.type);
}

void WriteMeetingAccessControlValues(const MeetingAccessControl& accessControl,
                                     const MeetingAccessControlValueWriter& writer)
{
    const wchar_t* const* valueKeys = MeetingAccessControlValueKeys();
    for (uint32_t index = 0; index < MeetingAccessControl::StoredValueCount; ++index)
        writer(valueKeys[index], static_cast<int32_t>(accessControl.GetValue(index)));
}
