#include "platform/ScreenLock.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>

TEST(ScreenLock, StartsTheToolWithoutWaitingAndReapsIt)
{
    const std::string& tool = rdplatform::SystemSessionTool();
    EXPECT_TRUE(tool.empty() || tool == "/usr/bin/loginctl" || tool == "/bin/loginctl");
    EXPECT_FALSE(rdplatform::StartScreenLock(""));

    std::atomic<int> status{-2};
    ASSERT_TRUE(rdplatform::StartScreenLock("/bin/true", [&](int s) { status = s; }));
    ASSERT_TRUE(rdtest::Eventually([&] { return status.load() != -2; }));
    EXPECT_TRUE(WIFEXITED(status.load()) && WEXITSTATUS(status.load()) == 0);
}
