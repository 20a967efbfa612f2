#include "core/UserHelpers.h"

#include "core/TextConversion.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace rdhelper;

namespace {
constexpr uint32_t kNoSuchUser = 0x7ffffff0;
} // namespace

TEST(UserHelpers, NamesFromTheUserDatabase)
{
    rdtest::LogCapture log;
    EXPECT_EQ(GetUserNameForUid(0), L"root");
    const passwd* own = getpwuid(getuid());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(GetUserName(), Utf8ToWString(own->pw_name));
    EXPECT_EQ(GetUserNameForUid(getuid()), GetUserName());

    ASSERT_EQ(getpwuid(kNoSuchUser), nullptr);
    EXPECT_EQ(GetUserNameForUid(kNoSuchUser), L"unknown");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!  uid unknown"), 1);
}

TEST(UserHelpers, ConsoleUserAndOwnUser)
{
    EXPECT_EQ(GetCurrentUserId(), static_cast<uint32_t>(getuid()));
    EXPECT_TRUE(IsConsoleUser(GetConsoleUserId()));
    EXPECT_EQ(IsConsoleUser(-1), GetConsoleUserId() == -1);
}
