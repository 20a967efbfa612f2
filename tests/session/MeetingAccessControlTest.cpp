#include "session/MeetingAccessControl.h"

#include "support/SavedSettings.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(MeetingAccessControlTest, PresetsAndSetValue)
{
    using Values = std::array<uint8_t, 8>;
    EXPECT_EQ(MeetingAccessControl(0).values, (Values{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(MeetingAccessControl(1).values, (Values{0, 0, 1, 1, 1, 1, 1, 0}));
    MeetingAccessControl other(7);
    EXPECT_EQ(other.type, 7);
    EXPECT_EQ(other.values, (Values{1, 1, 1, 1, 1, 1, 1, 1}));

    MeetingAccessControl full(0);
    full.SetValue(4, 1);
    EXPECT_EQ(full.type, 0);
    EXPECT_EQ(full.GetValue(4), 1);
}

TEST(MeetingAccessControlTest, SavesTypeAndSevenValuesUnderTheirKeys)
{
    MeetingAccessControl record(MeetingAccessControl::MeetingHostAndJoin);
    record.SetValue(0, 1);
    EXPECT_EQ(rdtest::SavedSettings(record), (rdtest::SavedSettingsList{
        {L"AccessControl\\Meeting_AC_AccessControlType", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess", int32_t(0)},
        {L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess", int32_t(1)},
    }));
}

} // namespace
