/*
 * Checks how packet arrivals are counted against playback gets, and how a period counter hands its
 * totals to connected slots. The statistics tests feed stamps and gets through Stream, call
 * Report, and compare the text that ReportLines picks from the captured log. A report closes a
 * period, so the order of feeding and reporting decides which counts a block of five lines shows.
 * The counter tests drive events and ticks by hand and collect what the slots receive.
 */
#include "media/stats/ArrivalFrequencyStatistics.h"
#include "media/stats/PeriodEventCounter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rdmultimedia::ArrivalFrequencyStatistics;

// Cuts off whatever the log puts before the prefix, so the comparisons do not depend on it. The
// log is not emptied between calls: a second report's lines follow those of the first.
std::vector<std::string> ReportLines(const rdtest::LogCapture& log)
{
    std::vector<std::string> found;
    for (const std::string& line : log.Lines()) {
        const size_t at = line.find("JBS: ");
        if (at != std::string::npos)
            found.push_back(line.substr(at));
    }
    return found;
}

// gets playback requests; before each one the packet with the next stamp arrives, unless its
// stamp is a multiple of lossEvery.
void Stream(ArrivalFrequencyStatistics& statistics, int& stamp, int gets, int lossEvery = 0)
{
    // stamp is the caller's variable and moves on even for a lost packet, so the next call
    // continues the sequence and a loss shows as a gap in the stamps.
    for (int i = 0; i < gets; ++i, ++stamp) {
        if (lossEvery == 0 || stamp % lossEvery != 0)
            statistics.OnArrival(stamp);
        statistics.OnGet();
    }
}

TEST(ArrivalFrequencyStatisticsTest, ReportsRatesAndArrivalsPer10Gets)
{
    rdtest::LogCapture log(0);
    ArrivalFrequencyStatistics statistics;
    statistics.SetEnabled(true);
    int stamp = 0;
    Stream(statistics, stamp, 100);
    statistics.Report(L"JBS: ");
    // From the second period on, the stamps are counted from the last stamp of the one before.
    Stream(statistics, stamp, 100, 10);
    // Stamps 100 to 199 without the ten multiples of 10 make 90 arrivals in 100 gets, a rate of
    // 0.9. The last stamp moved from 99 to 199, so the stamped rate is 100 / 100 and the loss (100
    // - 90) / 100 = 0.1.
    statistics.Report(L"JBS: ");
    EXPECT_EQ(ReportLines(log), (std::vector<std::string>{
                                    "JBS: Arrival frequency statistics (#ticks=100, #used-frames=100): -----------------",
                                    "JBS:   Arrivalcounts per 10 gets: Histogram (#samples=10): avg=10.000000, #10=100.0%, ",
                                    "JBS:   Arrival rate: 1.000000",
                                    "JBS:   Stamped arrival rate: 1.000000",
                                    "JBS:   Loss rate: 0.000000",
                                    "JBS: Arrival frequency statistics (#ticks=100, #used-frames=90): -----------------",
                                    "JBS:   Arrivalcounts per 10 gets: Histogram (#samples=10): avg=9.000000, #9=100.0%, ",
                                    "JBS:   Arrival rate: 0.900000",
                                    "JBS:   Stamped arrival rate: 1.000000",
                                    "JBS:   Loss rate: 0.100000",
                                }));
}

TEST(ArrivalFrequencyStatisticsTest, CountsNothingWhileDisabledButStillReports)
{
    rdtest::LogCapture log(0);
    ArrivalFrequencyStatistics statistics;
    int stamp = 0;
    Stream(statistics, stamp, 30);
    statistics.Report(L"JBS: ");
    EXPECT_EQ(statistics.GetStampedArrivalRate(), 0.0);
    // With nothing counted there is no loss to compute; -1 marks that.
    EXPECT_EQ(statistics.GetLossRate(), -1.0);
    const auto lines = ReportLines(log);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "JBS: Arrival frequency statistics (#ticks=0, #used-frames=0): -----------------");
    EXPECT_EQ(lines[1], "JBS:   Arrivalcounts per 10 gets: Histogram (#samples=0): avg=0.000000, ");

    // Packets but no get: the arrival rate is infinite.
    statistics.SetEnabled(true);
    statistics.OnArrival(5);
    statistics.OnArrival(6);
    statistics.Report(L"JBS: ");
    // Index 7 is the third line of the second report, after the five lines of the first.
    EXPECT_EQ(ReportLines(log)[7], "JBS:   Arrival rate: inf");
}

TEST(ArrivalFrequencyStatisticsTest, TheCounterEmitsEachPeriodsCountAndRateAndClearDropsARunningOne)
{
    rdmultimedia::PeriodEventCounter counter;
    std::vector<unsigned long> counts;
    std::vector<double> rates;
    counter.Init(3);
    counter.ConnectPeriodCount([&](unsigned long count) { counts.push_back(count); });
    counter.ConnectEventsPerTick([&](rdmultimedia::OptionalValue<double> rate) { rates.push_back(rate.value); });
    // Two events per tick end periods at ticks 3 and 6 with 6 events each. The seventh tick leaves
    // one tick and two events pending.
    for (int tick = 0; tick < 7; ++tick) {
        counter.OnEvent();
        counter.OnEvent();
        counter.OnTick();
    }
    // The pending tick and events go, the period and the slots stay: three more ticks with one
    // event give 1 and 1/3.
    counter.Clear();
    counter.OnTick();
    counter.OnTick();
    counter.OnEvent();
    counter.OnTick();
    EXPECT_EQ(counts, (std::vector<unsigned long>{6, 6, 1}));
    EXPECT_EQ(rates, (std::vector<double>{2.0, 2.0, 1.0 / 3}));
}

// A slot may connect more slots while the period ends: they hear from the next period on, and the
// list being walked is not moved under the call.
TEST(ArrivalFrequencyStatisticsTest, ASlotConnectingDuringThePeriodsEndIsCalledFromTheNextPeriodOn)
{
    rdmultimedia::PeriodEventCounter counter;
    std::vector<unsigned long> counts;
    std::vector<double> rates;
    counter.Init(1);
    counter.ConnectPeriodCount([&](unsigned long count) {
        counts.push_back(count);
        // Several additions in one call can make a growing vector move its storage. The added
        // slots record nothing, so counts shows the outer slot's calls alone.
        for (int i = 0; i < 8; ++i)
            counter.ConnectPeriodCount([&](unsigned long) {});
    });
    counter.ConnectEventsPerTick([&](rdmultimedia::OptionalValue<double> rate) {
        rates.push_back(rate.value);
        for (int i = 0; i < 8; ++i)
            counter.ConnectEventsPerTick([&](rdmultimedia::OptionalValue<double>) {});
    });
    counter.OnEvent();
    // With a period of 1 both ticks end a period: the first saw one event, the second none, and
    // the empty one is reported too.
    counter.OnTick();
    counter.OnTick();
    EXPECT_EQ(counts, (std::vector<unsigned long>{1, 0}));
    EXPECT_EQ(rates, (std::vector<double>{1.0, 0.0}));
}

} // namespace
