// Whether an outgoing connection of a mode may be opened, by the outgoing-connections switch, the
// outgoing side's file-transfer access and the meeting-hosting right.
#include "session/AccessControlHelpers.h"

#include "session/RCAccessControl.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <vector>

namespace accesscontrolhelperstest {
namespace {

namespace K = rdshared::UserSettingsKeys;
using rdclientbase::RCAccessControl;

class AccessControlHelpersTest : public ::testing::Test {
protected:
    AccessControlHelpersTest() { rdshared::UserSettingsInstance.Set(settings); }
    ~AccessControlHelpersTest() override { rdshared::UserSettingsInstance.Reset(); }

    template <class T>
    void Set(const wchar_t* key, T value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(AccessControlHelpersTest, ModesFollowTheOutgoingSwitchAndTheirOwnRights)
{
    struct Case {
        bool outgoing;
        int32_t clientType;
        int32_t hostMeeting;
        uint32_t mode;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {true, RCAccessControl::FullAccess, 0, 1, true},
        {false, RCAccessControl::FullAccess, 0, 1, false},
        {true, RCAccessControl::FullAccess, 0, 5, true},
        // File transfer denied on the outgoing side.
        {true, RCAccessControl::DenyAccess, 0, 5, false},
        // Outgoing connections off: file transfer fails whatever its own access.
        {false, RCAccessControl::FullAccess, 0, 5, false},
        // Recordings play back even with outgoing connections off.
        {false, RCAccessControl::DenyAccess, 1, 7, true},
        // Meetings only ask the hosting right.
        {false, RCAccessControl::FullAccess, 0, 9, true},
        {true, RCAccessControl::FullAccess, 1, 9, false},
        {true, RCAccessControl::FullAccess, 0, 6, false},
        {true, RCAccessControl::FullAccess, 0, 10, false},
    };
    for (const Case& c : cases) {
        Set(K::AccessControl_AC_AllowOutgoingConnections, c.outgoing);
        Set(K::AccessControl_AC_Client_AccessControlType, c.clientType);
        Set(K::AccessControl_Meeting_AC_Custom_HostAMeetingAccess, c.hostMeeting);
        EXPECT_EQ(AccessControlHelpers::IsConnectionModeAllowed(c.mode), c.allowed)
            << "mode " << c.mode << " outgoing " << c.outgoing << " type " << c.clientType;
        EXPECT_EQ(AccessControlHelpers::IsConnectionModeAllowed(), c.outgoing);
    }
}

TEST_F(AccessControlHelpersTest, WithoutSettingsOnlyPlaybackIsAllowed)
{
    rdshared::UserSettingsInstance.Reset();
    EXPECT_FALSE(AccessControlHelpers::IsConnectionModeAllowed());
    for (const uint32_t mode : {1u, 5u, 9u})
        EXPECT_FALSE(AccessControlHelpers::IsConnectionModeAllowed(mode)) << mode;
    EXPECT_TRUE(AccessControlHelpers::IsConnectionModeAllowed(7));
}

} // namespace
} // namespace accesscontrolhelperstest
