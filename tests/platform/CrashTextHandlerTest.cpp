// The fatal-signal handler writes the crash-report text, then hands the signal to the handler that
// was installed before it, which decides how the process ends.
#include "platform/CrashTextHandler.h"

#include "platform/FoundationServices.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

namespace crashtexthandlertest {
namespace {

constexpr int kPreviousHandlerExit = 3;

void PreviousHandler(int)
{
    static const char text[] = "previous handler\n";
    (void)!::write(STDERR_FILENO, text, sizeof(text) - 1);
    ::_exit(kPreviousHandlerExit);
}

TEST(CrashTextHandlerDeathTest, WritesTheTextAndTheProcessStillDies)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            rdplatform::setCrashReporterInfoString("RD_Version: 1.2.3\nShutdown: No");
            rdplatform::installCrashTextHandler();
            std::raise(SIGSEGV);
        },
        "Rondelmark crash info: RD_Version: 1.2.3\nShutdown: No");
}

TEST(CrashTextHandlerDeathTest, HandsTheSignalToTheEarlierHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGBUS, PreviousHandler);
            rdplatform::setCrashReporterInfoString("Daemon: No");
            rdplatform::installCrashTextHandler();
            rdplatform::installCrashTextHandler();
            std::raise(SIGBUS);
        },
        ::testing::ExitedWithCode(kPreviousHandlerExit), "crash info: Daemon: No\nprevious handler");
}

} // namespace
} // namespace crashtexthandlertest
