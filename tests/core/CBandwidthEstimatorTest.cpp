#include "core/CBandwidthEstimator.h"

#include "core/BandwidthProbeRecord.h"
#include "core/CCapacityTest.h"
#include "core/CCommand.h"
#include "core/CRoundTripTimeTest.h"
#include "core/LittleEndian.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/InProcessProbeLink.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using rdhelper::BandwidthProbeRecord;
using rdhelper::BandwidthTestResult;
using rdhelper::CBandwidthEstimator;
using rdhelper::CCapacityTest;
using rdhelper::CCommand;
using rdhelper::CRoundTripTimeTest;
using rdtest::CarrierEstimator;
using rdtest::InProcessProbeLink;
using Results = std::vector<BandwidthTestResult>;

// Jitter at the low or the high end of the range it is asked for.
CBandwidthEstimator::RandomSource Lowest()
{
    return [](uint32_t low, uint32_t) { return low; };
}
CBandwidthEstimator::RandomSource Highest()
{
    return [](uint32_t, uint32_t high) { return high; };
}

// A capacity test for packets of 1000 bytes with 28 bytes of overhead, and a round-trip test.
void AddBothTests(CBandwidthEstimator& estimator)
{
    estimator.AddTest(std::make_unique<CCapacityTest>(estimator, 1000, 28));
    estimator.AddTest(std::make_unique<CRoundTripTimeTest>(estimator));
}

CCommand Payload(std::vector<uint8_t> bytes)
{
    return CCommand(rdhelper::CMD_BANDWIDTH_TEST, bytes.data(), uint32_t(bytes.size()));
}

CCommand Record(uint16_t length, uint16_t testId, uint8_t reply, uint32_t payloadLength = 32)
{
    std::vector<uint8_t> bytes(payloadLength, 0);
    if (payloadLength >= 2)
        rdhelper::WriteLittleEndian(bytes.data(), length);
    if (payloadLength >= 5) {
        rdhelper::WriteLittleEndian(bytes.data() + 2, testId);
        bytes[4] = reply;
    }
    return Payload(bytes);
}

TEST(CBandwidthEstimator, MalformedRecordsAreIgnored)
{
    InProcessProbeLink link;
    CarrierEstimator estimator(link.First());
    AddBothTests(estimator);
    const CCommand malformed[] = {
        Payload({}),          Record(32, 2, 1, 1), Record(32, 2, 1, 31), Record(31, 2, 1, 32),
        Record(33, 2, 1, 32), Record(31, 2, 1, 40), Record(0, 2, 1, 32),
    };
    for (const CCommand& command : malformed)
        EXPECT_FALSE(estimator.ProcessTestPacket(command)) << command.GetLength();
    EXPECT_TRUE(estimator.Reports().empty());
    EXPECT_EQ(link.InFlight(), 0u);
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), CBandwidthEstimator::NothingScheduled);

    // A record shorter than its payload is fine.
    EXPECT_FALSE(estimator.ProcessTestPacket(Record(32, 2, 0, 40)));
    EXPECT_EQ(link.InFlight(), 1u);
}

TEST(CBandwidthEstimator, RecordForAnUnknownTestIsLoggedAndItsReplyFlagReturned)
{
    rdtest::LogCapture log;
    InProcessProbeLink link;
    CarrierEstimator estimator(link.First());
    AddBothTests(estimator);
    EXPECT_TRUE(estimator.ProcessTestPacket(Record(32, 3, 1)));
    EXPECT_FALSE(estimator.ProcessTestPacket(Record(32, 3, 0)));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! CBandwidthEstimator::ProcessTestPacket:  exception: test not found"),
              2);
    EXPECT_THROW(estimator.FindTest(3), rdhelper::CBandwidthEstimatorException);
    EXPECT_EQ(estimator.FindTest(2).GetTestId(), 2u);
}

TEST(CBandwidthEstimator, OneTestPerId)
{
    rdtest::LogCapture log;
    InProcessProbeLink link;
    CarrierEstimator estimator(link.First());
    auto first = std::make_unique<CRoundTripTimeTest>(estimator);
    const rdhelper::IBandwidthTest* kept = first.get();
    estimator.AddTest(std::move(first));
    estimator.AddTest(std::make_unique<CRoundTripTimeTest>(estimator));
    EXPECT_EQ(&estimator.FindTest(2), kept);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CBandwidthEstimator::AddTest: a test with ID 2 exists"), 1);
}

// Start schedules both tests after their jitter alone: up to a fifth of 5000 and of 2000 ms.
TEST(CBandwidthEstimator, ScheduleRunsTheEarliestTestWhenDueAndOnlyWhileStarted)
{
    rdplatform::ScopedManualClock clock;
    InProcessProbeLink link;
    CarrierEstimator estimator(link.First());
    estimator.SetRandomSource(Highest());
    AddBothTests(estimator);
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), CBandwidthEstimator::NothingScheduled);
    EXPECT_FALSE(estimator.IsStarted());

    estimator.Start();
    EXPECT_TRUE(estimator.IsStarted());
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), 400);
    EXPECT_FALSE(estimator.IsTestDue());
    estimator.RunDueTest();
    EXPECT_EQ(link.InFlight(), 0u);

    clock.Advance(500);
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), 0);
    EXPECT_TRUE(estimator.IsTestDue());
    estimator.RunDueTest();
    ASSERT_EQ(link.InFlight(), 1u); // the round-trip probe; the capacity test is due at 1000
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), 500);

    estimator.Stop();
    EXPECT_FALSE(estimator.IsStarted());
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), CBandwidthEstimator::NothingScheduled);
    clock.Advance(10000);
    estimator.RunDueTest();
    EXPECT_EQ(link.InFlight(), 1u);
}

// The must-show: two estimators joined by a link that takes 1 ms per command. The far end sees
// the ten probes of the burst spread over 9 ms: 1028 bytes * 72 / 9000 us * 1000 = 8224 kbit/s.
TEST(CBandwidthEstimator, TwoInProcessEstimatorsMeasureTheRoundTripAndTheCapacity)
{
    rdplatform::ScopedManualClock clock;
    InProcessProbeLink link;
    CarrierEstimator near(link.First());
    CarrierEstimator far(link.Second());
    link.First().SetEstimator(near);
    link.Second().SetEstimator(far);
    AddBothTests(near);
    AddBothTests(far);
    near.SetRandomSource(Highest());

    near.Start();
    clock.Advance(400);
    near.RunDueTest();
    EXPECT_EQ(link.Deliver(), 2u);
    EXPECT_EQ(near.Reports(), (Results{{2, 2000, 1}}));

    clock.Advance(600 - 2);
    near.RunDueTest();
    EXPECT_EQ(link.Deliver(), 11u);
    EXPECT_EQ(near.Reports(), (Results{{2, 2000, 1}, {1, 8224, 1}}));
    EXPECT_TRUE(far.Reports().empty());
    EXPECT_EQ(link.Second().Received(), 11u);
}

// A reply schedules the test again after its interval, stretched by the confidence of the
// result, plus up to a fifth of that.
TEST(CBandwidthEstimator, ReplyReschedulesAfterTheIntervalForItsConfidence)
{
    for (const bool highest : {false, true}) {
        rdplatform::ScopedManualClock clock;
        InProcessProbeLink link;
        CarrierEstimator estimator(link.First());
        std::vector<uint32_t> ranges;
        estimator.SetRandomSource([&](uint32_t low, uint32_t high) {
            ranges.push_back(high);
            return highest ? high : low;
        });
        estimator.AddTest(std::make_unique<CCapacityTest>(estimator, 1000, 28));
        std::vector<int32_t> waits;
        for (int i = 0; i < 6; ++i) {
            estimator.Stop();
            BandwidthProbeRecord reply;
            reply.testId = 1;
            reply.reply = 1;
            reply.elapsedMicroseconds = 9000;
            EXPECT_TRUE(estimator.ProcessTestPacket(reply.ToCommand()));
            waits.push_back(estimator.GetTimeUntilNextTest());
        }
        EXPECT_EQ(ranges, (std::vector<uint32_t>{1000, 1000, 12000, 12000, 12000, 60000}));
        if (highest)
            EXPECT_EQ(waits, (std::vector<int32_t>{6000, 6000, 72000, 72000, 72000, 360000}));
        else
            EXPECT_EQ(waits, (std::vector<int32_t>{5000, 5000, 60000, 60000, 60000, 300000}));
        EXPECT_EQ(estimator.Reports().back().confidence, 3u);
    }
}

// The far end decides how many replies it sends. However many arrive, and whatever Stop and Start
// come between them, a test runs once per due round.
TEST(CBandwidthEstimator, ATestIsScheduledOnceHoweverManyRepliesArrive)
{
    rdplatform::ScopedManualClock clock;
    InProcessProbeLink link;
    CarrierEstimator estimator(link.First());
    estimator.SetRandomSource(Lowest());
    estimator.AddTest(std::make_unique<CRoundTripTimeTest>(estimator));
    BandwidthProbeRecord reply;
    reply.testId = 2;
    reply.reply = 1;
    reply.sequence = 77; // never sent

    const auto probesInOneRound = [&] {
        clock.Advance(400000);
        const std::size_t before = link.InFlight();
        while (estimator.IsTestDue())
            estimator.RunDueTest();
        return link.InFlight() - before;
    };

    estimator.Start();
    estimator.Start();
    EXPECT_EQ(probesInOneRound(), 1u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(estimator.ProcessTestPacket(reply.ToCommand()));
    EXPECT_EQ(probesInOneRound(), 1u);

    // A reply that comes in after Stop must not leave a second entry for the next Start.
    estimator.Stop();
    EXPECT_TRUE(estimator.ProcessTestPacket(reply.ToCommand()));
    estimator.Start();
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), 0); // the earlier entry, Start's, is kept
    EXPECT_EQ(probesInOneRound(), 1u);
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), CBandwidthEstimator::NothingScheduled);
}

TEST(CBandwidthEstimator, ACapacityTestStoppedOnLowCapacityIsNotScheduledAgain)
{
    rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock;
    InProcessProbeLink link;
    CarrierEstimator estimator(link.First());
    estimator.AddTest(std::make_unique<CCapacityTest>(estimator, 1000, 28));
    BandwidthProbeRecord reply;
    reply.testId = 1;
    reply.reply = 1;
    reply.elapsedMicroseconds = 6000000; // 1028 * 72 / 6 s: 12 kbit/s
    EXPECT_TRUE(estimator.ProcessTestPacket(reply.ToCommand()));
    estimator.Stop();
    reply.elapsedMicroseconds = 12000000; // 1028 * 152 / 12 s: 13 kbit/s
    EXPECT_TRUE(estimator.ProcessTestPacket(reply.ToCommand()));
    EXPECT_EQ(estimator.Reports().back(), (BandwidthTestResult{1, 12, 1}));
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), CBandwidthEstimator::NothingScheduled);
    estimator.Start();
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), CBandwidthEstimator::NothingScheduled);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Aborting Capacity test, low capacity detected (12 kbit/s)."), 2);
}

// Gaps between consecutive reports, to the nearest second: probes that queue behind others move a
// report by some milliseconds.
std::vector<uint64_t> GapsInSeconds(const std::vector<uint64_t>& times)
{
    std::vector<uint64_t> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back((times[i] - times[i - 1] + 500) / 1000);
    return gaps;
}

// Both ends driven as carriers drive them: a timer on the I/O service for the next due test, armed
// again after each run and each reply. Over half an hour the intervals stretch as the results
// settle, and after Stop nothing more is sent.
TEST(CBandwidthEstimator, CarrierTimersKeepBothEndsMeasuringWithGrowingIntervals)
{
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
    InProcessProbeLink link;
    CarrierEstimator near(link.First());
    CarrierEstimator far(link.Second());
    for (auto [carrier, estimator] : {std::pair{&link.First(), &near}, std::pair{&link.Second(), &far}}) {
        carrier->SetEstimator(*estimator);
        estimator->SetRandomSource(Lowest());
        AddBothTests(*estimator);
        carrier->StartTests(service);
    }

    const uint64_t end = clock.Now() + 30 * 60 * 1000;
    while (clock.Now() < end) {
        int32_t wait = 1000;
        for (const CarrierEstimator* estimator : {&near, &far}) {
            const int32_t next = estimator->GetTimeUntilNextTest();
            if (next != CBandwidthEstimator::NothingScheduled)
                wait = std::min(wait, next);
        }
        clock.Advance(std::max(wait, 1));
        rdtest::RunDueTimers(service);
        link.Deliver();
    }

    for (const CarrierEstimator* estimator : {&near, &far}) {
        // The first samples may have queued behind each other's probes; the last ones settle.
        const std::vector<uint64_t> capacity = GapsInSeconds(estimator->ReportTimes(1));
        const std::vector<uint64_t> roundTrip = GapsInSeconds(estimator->ReportTimes(2));
        ASSERT_GE(capacity.size(), 3u);
        ASSERT_GE(roundTrip.size(), 3u);
        // Whether the first probes go before or after the other end's replies depends on when the
        // worker notices the link's transit steps on the manual clock: the first gaps may be a second
        // longer.
        EXPECT_GE(capacity.front(), 5u);
        EXPECT_LE(capacity.front(), 6u);
        EXPECT_EQ(capacity.back(), 300u);
        EXPECT_GE(roundTrip.front(), 2u);
        EXPECT_LE(roundTrip.front(), 3u);
        EXPECT_EQ(roundTrip.back(), 120u);
        EXPECT_EQ(estimator->FindTest(1).GetResult().confidence, 3u);
        EXPECT_EQ(estimator->FindTest(2).GetResult(), (BandwidthTestResult{2, 2000, 3}));
        EXPECT_EQ(estimator->FindTest(1).GetResult().value, 8224u);
    }

    link.First().StopTests();
    link.Second().StopTests();
    rdtest::DrainService(service);
    link.Deliver();
    clock.Advance(3600 * 1000);
    rdtest::RunDueTimers(service);
    EXPECT_EQ(link.InFlight(), 0u);
}

} // namespace
