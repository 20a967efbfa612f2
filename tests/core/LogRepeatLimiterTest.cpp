#include "core/LogRepeatLimiter.h"

#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using rdhelper::LogRepeatLimiter;
using namespace rdhelper::LogLevel;

class LogRepeatLimiterTest : public ::testing::Test {
protected:
    // One occurrence of the line through the limiter, with its number in the message.
    void Occur(LogRepeatLimiter& limiter, const wchar_t* line, int number, int level = Warning)
    {
        RD_LOG_LIMITED(limiter, line, level, std::wstring(line) + L" #" + std::to_wstring(number));
    }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{Info};
    std::unique_ptr<LogRepeatLimiter> limiter = std::make_unique<LogRepeatLimiter>([] { return L"Carrier[7]"; }, 3, 60000);
};

TEST_F(LogRepeatLimiterTest, TheFirstFewOfALineAreLoggedAndTheRestSummarisedOnceTheWindowHasPassed)
{
    for (int i = 1; i <= 20; ++i)
        Occur(*limiter, L"HandleAckNumber(): invalid AckNumber", i);
    EXPECT_EQ(Logged("HandleAckNumber(): invalid AckNumber #"), 3);
    EXPECT_EQ(Logged("#4"), 0);
    EXPECT_EQ(Logged("repeated"), 0);

    // Still inside the window: counted only.
    clock.Advance(59999);
    Occur(*limiter, L"HandleAckNumber(): invalid AckNumber", 21);
    EXPECT_EQ(Logged("repeated"), 0);

    clock.Advance(1);
    Occur(*limiter, L"HandleAckNumber(): invalid AckNumber", 22);
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("!  Carrier[7]: HandleAckNumber(): invalid AckNumber repeated 18 more times"),
              std::string::npos);
    EXPECT_NE(lines.back().find("invalid AckNumber #22"), std::string::npos);
}

TEST_F(LogRepeatLimiterTest, LinesAndPeersAreCountedApart)
{
    LogRepeatLimiter other([] { return L"Carrier[8]"; }, 3, 60000);
    for (int i = 1; i <= 5; ++i) {
        Occur(*limiter, L"first line", i);
        Occur(*limiter, L"second line", i, Critical);
        Occur(other, L"first line", i);
    }
    EXPECT_EQ(Logged("first line #"), 6);
    EXPECT_EQ(Logged("second line #"), 3);

    // Any line through the limiter brings the summaries of those whose window passed, each at its level.
    clock.Advance(60000);
    Occur(*limiter, L"third line", 1);
    EXPECT_EQ(Logged("!  Carrier[7]: first line repeated 2 more times"), 1);
    EXPECT_EQ(Logged("!!!Carrier[7]: second line repeated 2 more times"), 1);
    EXPECT_EQ(Logged("Carrier[8]: first line repeated"), 0);
}

TEST_F(LogRepeatLimiterTest, WhenThePeerGoesWhatWasOnlyCountedIsSummarised)
{
    for (int i = 1; i <= 4; ++i)
        Occur(*limiter, L"no route", i);
    Occur(*limiter, L"only once", 1);
    // Below the log level nothing is counted.
    for (int i = 1; i <= 10; ++i)
        Occur(*limiter, L"hidden", i, Verbose);
    limiter.reset();
    EXPECT_EQ(Logged("Carrier[7]: no route repeated 1 more times"), 1);
    EXPECT_EQ(Logged("repeated"), 1);
}

} // namespace
