#include "platform/UserAccount.h"

#include "support/ScratchFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

using namespace rdplatform;

namespace {

constexpr uint32_t kNoSuchUser = 0x7ffffff0;

} // namespace

TEST(UserAccount, UsersAndGroups)
{
    EXPECT_EQ(RealUserId(), static_cast<uint32_t>(getuid()));
    EXPECT_EQ(HomeFolderOfUser(0), "/root");
    EXPECT_EQ(HomeFolderOfUser(kNoSuchUser), "");

    EXPECT_TRUE(IsUserInGroup(0, "root")); // primary group
    EXPECT_FALSE(IsUserInGroup(0, "no-such-group-here"));
    EXPECT_FALSE(IsUserInGroup(kNoSuchUser, "root"));

    EXPECT_TRUE(IsAdministrator(0));
    EXPECT_FALSE(IsAdministrator(kNoSuchUser));
}

TEST(UserAccount, ConsoleUserFromTheSeatFile)
{
    struct Case {
        std::string content;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"# This is private data.\nIS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=1000\nSESSIONS=c2\n", 1000},
        {"ACTIVE_UID=0\n", 0},
        {"IS_SEAT0=1\nCAN_GRAPHICAL=1\n", -1}, // no active session
        {"ACTIVE_UID=\n", -1},
        {"ACTIVE_UID=10x0\n", -1},
        {"ACTIVE_UID=-5\n", -1},
        {"ACTIVE_UID=4294967295\n", -1},
        {"ACTIVE_UID=99999999999999999999\n", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        rdtest::ScratchFile file(c.content);
        EXPECT_EQ(ConsoleUserId(file.Path()), c.expected) << c.content;
    }
    EXPECT_EQ(ConsoleUserId("/nonexistent/seat0"), -1);
}
