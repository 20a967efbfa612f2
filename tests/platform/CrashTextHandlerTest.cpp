// The fatal-signal handler writes the crash-report text and the process still dies of the signal.
#include "platform/CrashTextHandler.h"

#include "platform/FoundationServices.h"

#include <gtest/gtest.h>

#include <csignal>

namespace crashtexthandlertest {
namespace {

TEST(CrashTextHandlerDeathTest, WritesTheTextAndDiesOfTheSignal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rdplatform::setCrashReporterInfoString("RD_Version: 1.2.3\nShutdown: No");
            rdplatform::installCrashTextHandler();
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "Rondelmark crash info: RD_Version: 1.2.3\nShutdown: No");
}

} // namespace
} // namespace crashtexthandlertest
