#include "media/stats/PacketStatistics.h"
#include "media/stats/VoIPStatisticsPeriod.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rdmultimedia::PacketStatistics;

constexpr uint32_t kNoLateLimit = 4294967295u;

// The texts of the lines that hold `part`, without the log's time and level columns.
std::vector<std::string> LinesWith(const rdtest::LogCapture& log, const std::string& part)
{
    std::vector<std::string> found;
    for (const std::string& line : log.Lines()) {
        const size_t at = line.find("P: Periods X: ");
        if (at != std::string::npos && line.find(part) != std::string::npos)
            found.push_back(line.substr(at));
    }
    return found;
}

class PacketStatisticsTest : public testing::Test {
protected:
    // Packets `numbers` one `stepMs` after the other.
    void Flow(PacketStatistics& statistics, uint32_t first, uint32_t count, uint64_t stepMs)
    {
        for (uint32_t number = first; number < first + count; ++number) {
            clock.Advance(stepMs);
            statistics.RecordPacket(number, 0);
        }
    }

    rdtest::LogCapture log{0};
    rdplatform::ScopedManualClock clock;
};

TEST_F(PacketStatisticsTest, ReportsEveryPeriodOfIntervals)
{
    PacketStatistics statistics(L"Periods X", L"P: ", 3, 2, kNoLateLimit);
    // The first packet gives no interval: a count of 0 is a whole period, reported at once.
    statistics.RecordPacket(1, 0);
    Flow(statistics, 2, 2, 20);
    clock.Advance(22);
    statistics.RecordPacket(4, 0);
    // The next period's first interval is measured from the last packet of this one.
    Flow(statistics, 5, 3, 30);
    EXPECT_EQ(LinesWith(log, "Histogram"),
              (std::vector<std::string>{
                  "P: Periods X: Histogram (in ms)(#samples=0): avg=0.000000, ",
                  "P: Periods X: Histogram (in ms)(#samples=3): avg=20.666667, #[20,22)=66.7%, #[22,24)=33.3%, ",
                  "P: Periods X: Histogram (in ms)(#samples=3): avg=30.000000, #[30,32)=100.0%, ",
              }));
}

TEST_F(PacketStatisticsTest, AStopIgnoresTheStoppedPacketsAndStartsTheIntervalsAfresh)
{
    PacketStatistics statistics(L"Periods X", L"P: ", 2, 2, kNoLateLimit);
    statistics.RecordPacket(1, 0);
    Flow(statistics, 2, 1, 20);
    statistics.StreamStopped(2);
    // A late packet of the stopped stream changes nothing, not even the last arrival.
    clock.Advance(500);
    statistics.RecordPacket(2, 0);
    statistics.RecordPacket(1, 0);
    // The next packet starts a new sequence without an interval; then one of 40 ms.
    clock.Advance(500);
    statistics.RecordPacket(3, 0);
    Flow(statistics, 4, 2, 40);
    EXPECT_EQ(LinesWith(log, "Histogram"),
              (std::vector<std::string>{
                  "P: Periods X: Histogram (in ms)(#samples=0): avg=0.000000, ",
                  "P: Periods X: Histogram (in ms)(#samples=2): avg=30.000000, #[20,22)=50.0%, #[40,42)=50.0%, ",
              }));
}

TEST_F(PacketStatisticsTest, WarnsOfAMeanIntervalAwayFrom20MillisecondsOncePer21Intervals)
{
    PacketStatistics steady(L"Periods X", L"P: ", 100000, 2, kNoLateLimit);
    Flow(steady, 1, 200, 20);
    // 24 ms is still within 4 ms of 20 ms.
    Flow(steady, 201, 100, 24);
    EXPECT_TRUE(LinesWith(log, "Mean differs").empty());

    PacketStatistics slow(L"Periods X", L"P: ", 100000, 2, kNoLateLimit);
    Flow(slow, 1, 22, 25);
    EXPECT_EQ(LinesWith(log, "Mean differs"), (std::vector<std::string>{"P: Periods X: Mean differs with 25000 us"}));
    Flow(slow, 23, 20, 25);
    EXPECT_EQ(LinesWith(log, "Mean differs").size(), 1u);
    Flow(slow, 43, 1, 25);
    EXPECT_EQ(LinesWith(log, "Mean differs").size(), 2u);
    // The partner's flow repeats it: the limiter lets the first few of a minute through.
    Flow(slow, 44, 4 * 21, 25);
    EXPECT_EQ(LinesWith(log, "Mean differs").size(), size_t(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST_F(PacketStatisticsTest, WarnsOfALatePacketOncePerPeriod)
{
    int64_t wallUs = 1700000000000000;
    const auto wall = [&] { return wallUs; };
    PacketStatistics statistics(L"Periods X", L"P: ", 3, 2, 1000, wall);
    statistics.RecordPacket(1, wallUs - 500000);
    Flow(statistics, 2, 1, 20);
    statistics.RecordPacket(3, wallUs - 5000000);
    statistics.RecordPacket(4, wallUs - 6000000);
    EXPECT_EQ(LinesWith(log, "arrived after"), (std::vector<std::string>{"P: Periods X: Packet arrived after 5000 ms"}));

    PacketStatistics unlimited(L"Periods X", L"P: ", 3, 2, kNoLateLimit, wall);
    unlimited.RecordPacket(1, 1);
    unlimited.RecordPacket(2, 1);
    EXPECT_EQ(LinesWith(log, "arrived after").size(), 1u);
}

// The owners divide it by their packet's duration for their report period.
TEST(VoIPStatisticsPeriodTest, FollowsTheLogLevel)
{
    const std::pair<int, uint32_t> cases[] = {{0, 10000}, {50, 60000}, {70, 60000}, {100, 600000}, {300, 600000}};
    for (const auto& [level, period] : cases) {
        rdtest::LogCapture log(level);
        EXPECT_EQ(rdmultimedia::GetVoIPStatisticsPeriod(), period) << level;
    }
}

} // namespace
