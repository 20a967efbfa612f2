#include "ipc/UserIdentity.h"

#include "platform/UserAccount.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace rdhelper;

TEST(UserIdentity, FollowsTheProcessUser)
{
    EXPECT_EQ(GetCurrentUserID(), static_cast<uint32_t>(getuid()));
    EXPECT_EQ(IsCurrentUserRootUser(), getuid() == 0);
    EXPECT_TRUE(getuid() != 0 || IsCurrentUserInAdminGroup());
    EXPECT_EQ(IsCurrentUserInAdminGroup(), rdplatform::IsAdministrator(getuid()));
    EXPECT_EQ(GetConsoleUserID(), rdplatform::ConsoleUserId());
    EXPECT_GE(GetConsoleUserID(), -1);
}
