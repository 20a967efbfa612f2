// Session durations: minutes and seconds below an hour, hours, minutes and seconds from one on,
// also when the low word of the monotonic clock wrapped during the session.
#include "session/FormatSessionDuration.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

namespace formatsessiondurationtest {
namespace {

using rdclientbase::FormatElapsedMilliseconds;

TEST(FormatSessionDurationTest, MinutesAndSecondsBelowAnHourAndHoursFromOneOn)
{
    EXPECT_EQ(FormatElapsedMilliseconds(0), L"0:00");
    EXPECT_EQ(FormatElapsedMilliseconds(5999), L"0:05");
    EXPECT_EQ(FormatElapsedMilliseconds(65000), L"1:05");
    EXPECT_EQ(FormatElapsedMilliseconds(3599999), L"59:59");
    EXPECT_EQ(FormatElapsedMilliseconds(3600000), L"1:00:00");
    EXPECT_EQ(FormatElapsedMilliseconds(3600000 + 7 * 60000 + 9000), L"1:07:09");
    EXPECT_EQ(FormatElapsedMilliseconds(uint64_t(100) * 3600000 + 61000), L"100:01:01");
}

TEST(FormatSessionDurationTest, ElapsedTimeSurvivesAWrapOfTheStartsLowWord)
{
    rdplatform::ScopedManualClock clock(0xFFFFFFFFull - 1000);
    const uint32_t start = static_cast<uint32_t>(clock.Now());
    clock.Advance(62000);
    EXPECT_EQ(rdclientbase::FormatSessionDuration(start), L"1:02");
}

} // namespace
} // namespace formatsessiondurationtest
