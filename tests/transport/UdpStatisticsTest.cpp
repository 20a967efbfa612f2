// A UDP connection's event counts on the test clock: one line per interval at most, written at
// the event that finds the interval over, and a last one when counts are left at the end.
#include "transport/UdpStatistics.h"

#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using rdasiolib::UdpStatistics;

TEST(UdpStatistics, ReportsAllCountsInCounterOrderOnceTheIntervalIsOver)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    UdpStatistics statistics(UdpStatistics::kConnectionInterval);
    statistics.SetConnectionId(17);
    statistics.Add(UdpStatistics::kWrongAddressee, 1);
    clock.Advance(10000);
    statistics.Add(UdpStatistics::kWrongAddressee, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UDP statistics"), 0);
    clock.Advance(25000);
    statistics.Add(UdpStatistics::kReadFailed, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UdpConnection[17]: UDP statistics: rf=1 wa=2 "), 1);

    // Counting starts afresh; a quiet minute writes nothing.
    clock.Advance(60000);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UDP statistics"), 1);
}

TEST(UdpStatistics, WritesALastLineOnlyWhenCountsAreLeft)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    std::optional<UdpStatistics> statistics(std::in_place, UdpStatistics::kConnectionInterval);
    statistics.reset();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UDP statistics"), 0);

    statistics.emplace(UdpStatistics::kConnectionInterval);
    statistics->SetConnectionId(3);
    statistics->Add(UdpStatistics::kRequestedResends, 40);
    statistics->Add(UdpStatistics::kCongestionDrop, 1);
    statistics.reset();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UdpConnection[3]: UDP statistics: rrp=40 cdp=1 "), 1);
}

TEST(UdpStatistics, ACountStopsAtTheLargestValue)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    std::optional<UdpStatistics> statistics(std::in_place, UdpStatistics::kConnectionInterval);
    statistics->SetConnectionId(4);
    statistics->Add(UdpStatistics::kNotFound, 0x7FFFFFFB);
    statistics->Add(UdpStatistics::kNotFound, 0x7FFFFFFB);
    statistics.reset();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UdpConnection[4]: UDP statistics: nf=2147483647 "), 1);
}

} // namespace
