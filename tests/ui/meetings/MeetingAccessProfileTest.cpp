#include "session/MeetingAccessControl.h"

#include "core/BCommand.h"
#include "settings/UserSettingsKeys.h"

#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

namespace meetingaccessprofiletest {
namespace {

namespace key = rdshared::UserSettingsKeys;
using rdhelper::BCommand;

class MeetingAccessProfileTest : public ::testing::Test {
protected:
    MeetingAccessProfileTest() { rdshared::UserSettingsInstance.Set(settings); }
    ~MeetingAccessProfileTest() override { rdshared::UserSettingsInstance.Reset(); }

    void Set(const wchar_t* name, int32_t value)
    {
        settings->SetProperty(name, value, false, rdhelper::ChangedByLogic);
    }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(MeetingAccessProfileTest, CustomTypeReadsTheSevenSettingsOverTypeZero)
{
    Set(key::AccessControl_Meeting_AC_AccessControlType, MeetingAccessControl::MeetingCustom);
    const wchar_t* const keys[] = {
        key::AccessControl_Meeting_AC_Custom_HostAMeetingAccess,
        key::AccessControl_Meeting_AC_Custom_JoinAMeetingAccess,
        key::AccessControl_Meeting_AC_Custom_ControlRemoteComputersAccess,
        key::AccessControl_Meeting_AC_Custom_ControlThisComputersAccess,
        key::AccessControl_Meeting_AC_Custom_RecordMeetingAccess,
        key::AccessControl_Meeting_AC_Custom_ShareMyFilesAccess,
        key::AccessControl_Meeting_AC_Custom_ShareFilesWithMeAccess,
    };
    const uint8_t wanted[] = {0, 2, 1, 2, 0, 1, 2};
    for (int i = 0; i < 7; ++i)
        Set(keys[i], wanted[i]);

    MeetingAccessControl profile(MeetingAccessControl::MeetingDenyAll);
    MeetingAccessControl::LoadLocalProfile(profile);
    EXPECT_EQ(profile.type, MeetingAccessControl::MeetingCustom);
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(profile.GetValue(i), wanted[i]) << i;
    EXPECT_EQ(profile.GetValue(7), MeetingAccessControl(MeetingAccessControl::MeetingFullAccess).GetValue(7));
    EXPECT_EQ(profile.GetValue(1), 2);  // joining a meeting is denied
}

TEST_F(MeetingAccessProfileTest, OtherTypesTakeTheirPresetsAndIgnoreTheCustomSettings)
{
    Set(key::AccessControl_Meeting_AC_Custom_HostAMeetingAccess, 2);
    for (const uint8_t type : {MeetingAccessControl::MeetingFullAccess, MeetingAccessControl::MeetingHostAndJoin,
                               MeetingAccessControl::MeetingDenyAll}) {
        SCOPED_TRACE(int(type));
        Set(key::AccessControl_Meeting_AC_AccessControlType, type);
        MeetingAccessControl profile(MeetingAccessControl::MeetingCustom);
        MeetingAccessControl::LoadLocalProfile(profile);
        const MeetingAccessControl preset(type);
        EXPECT_EQ(profile.type, type);
        EXPECT_EQ(profile.values, preset.values);
    }
}

TEST_F(MeetingAccessProfileTest, WrittenParameterHoldsTheEightValuesAsBytes100To107)
{
    Set(key::AccessControl_Meeting_AC_AccessControlType, MeetingAccessControl::MeetingCustom);
    Set(key::AccessControl_Meeting_AC_Custom_ShareFilesWithMeAccess, 1);
    BCommand login(3, BCommand::ClassSession);
    MeetingAccessControl::WriteLocalProfile(20, login);

    BCommand nested;
    nested.Deserialize(login.GetParam(20));
    for (uint8_t id = 100; id < 108; ++id) {
        SCOPED_TRACE(int(id));
        const auto value = nested.GetParamU8(id);
        EXPECT_EQ(value.length, 1u);
        EXPECT_EQ(value.value, id == 106 ? 1 : 0);
    }
    EXPECT_FALSE(nested.HasParam(99));
    EXPECT_FALSE(nested.HasParam(108));
    EXPECT_EQ(MeetingAccessControl(20, login).GetValue(6), 1);
}

} // namespace
} // namespace meetingaccessprofiletest
