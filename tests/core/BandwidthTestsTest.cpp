// The median filter and the two link-quality tests, each over an estimator that records what the
// tests send.
#include "core/BandwidthProbeRecord.h"
#include "core/BandwidthTestResult.h"
#include "core/CBandwidthEstimator.h"
#include "core/CCapacityTest.h"
#include "core/CCommand.h"
#include "core/CRoundTripTimeTest.h"
#include "platform/MonotonicClock.h"
#include "support/InProcessProbeLink.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using rdhelper::BandwidthProbeRecord;
using rdhelper::BandwidthTestResult;
using rdhelper::CCapacityTest;
using rdhelper::CCommand;
using rdhelper::CRoundTripTimeTest;

// Stands in for the sending side: probes, replies and results pile up in vectors where a test can
// inspect them, and nothing travels anywhere.
class RecordingEstimator : public rdhelper::CBandwidthEstimator {
public:
    // Wrapped in a list of one, so `sent` gains one entry per call and a burst can be told from
    // separate packets.
    void SendTestPacket(const CCommand& command) override { sent.push_back({command}); }
    void SendTestPackets(const std::vector<CCommand>& commands) override { sent.push_back(commands); }
    void ReportTestResult(const BandwidthTestResult& result) override { reports.push_back(result); }

    // Each send call with its commands.
    std::vector<std::vector<CCommand>> sent;
    std::vector<BandwidthTestResult> reports;
};

// Checks type and minimum length before decoding. A failed check is recorded but doesn't stop the
// read, because a function returning a value can't use ASSERT.
BandwidthProbeRecord RecordOf(const CCommand& command)
{
    EXPECT_EQ(command.GetType(), rdhelper::CMD_BANDWIDTH_TEST);
    EXPECT_GE(command.GetLength(), BandwidthProbeRecord::Size);
    return BandwidthProbeRecord::Read(command.GetData());
}

BandwidthProbeRecord CapacityReply(uint64_t elapsed)
{
    BandwidthProbeRecord reply;
    reply.testId = 1;
    reply.reply = 1;
    reply.elapsedMicroseconds = elapsed;
    return reply;
}

// Feeds the filter directly, with no probe, reply or clock involved. The round-trip test serves as
// the carrier, hence test id 2 in the results.
BandwidthTestResult AfterSamples(const std::vector<uint32_t>& samples)
{
    RecordingEstimator estimator;
    CRoundTripTimeTest test(estimator);
    for (uint32_t sample : samples)
        test.AddSample(sample);
    return test.GetResult();
}

TEST(CMedianFilteredResultsTest, MeanOfTheSamplesWithinEightTimesTheMedian)
{
    // Without samples even the test id is 0. A single sample of 0 sets the id, but 0 isn't above
    // the lower bound of 0, so nothing is averaged and the confidence stays 0.
    EXPECT_EQ(AfterSamples({}), (BandwidthTestResult{0, 0, 0}));
    EXPECT_EQ(AfterSamples({0}), (BandwidthTestResult{2, 0, 0}));
    EXPECT_EQ(AfterSamples({5}), (BandwidthTestResult{2, 5, 1}));
    EXPECT_EQ(AfterSamples({100, 100, 100}), (BandwidthTestResult{2, 100, 2}));
    // The median is 100, so samples must be below 800 and 1000 is dropped. In the next case 799 is
    // kept: 1099 / 4 gives 274, rounded down.
    EXPECT_EQ(AfterSamples({100, 100, 100, 1000}), (BandwidthTestResult{2, 100, 2}));
    EXPECT_EQ(AfterSamples({100, 100, 100, 799}), (BandwidthTestResult{2, 274, 2}));
    // Both bounds are exclusive: 1 is not above 9 / 8.
    EXPECT_EQ(AfterSamples({1, 9, 71}), (BandwidthTestResult{2, 40, 1}));
    // An even count takes the upper middle sample as the median.
    EXPECT_EQ(AfterSamples({10, 1000}), (BandwidthTestResult{2, 1000, 1}));
    // Confidence grows with the number of samples that pass the filter: five give 2 and six give
    // 3.
    EXPECT_EQ(AfterSamples({7, 7, 7, 7, 7}), (BandwidthTestResult{2, 7, 2}));
    EXPECT_EQ(AfterSamples({7, 7, 7, 7, 7, 7}), (BandwidthTestResult{2, 7, 3}));
}

TEST(CMedianFilteredResultsTest, WindowKeepsTheLatestSixteenSamples)
{
    RecordingEstimator estimator;
    CRoundTripTimeTest test(estimator);
    test.AddSample(1);
    for (int i = 0; i < 15; ++i)
        test.AddSample(1000);
    // The sample of 1 still fills a place in the window but fails the filter, so the mean covers
    // the fifteen others.
    EXPECT_EQ(test.GetResult(), (BandwidthTestResult{2, 1000, 3}));
    EXPECT_EQ(test.GetSampleCount(), 16u);
    test.AddSample(2000);
    EXPECT_EQ(test.GetSampleCount(), 16u);
    // The seventeenth sample pushes out the 1. All sixteen now pass, and 17000 / 16 is 1062 in
    // whole numbers.
    EXPECT_EQ(test.GetResult().value, (15 * 1000 + 2000) / 16);
}

TEST(CCapacityTest, SendsABurstOfPaddedProbesMarkedFirstMiddleLast)
{
    RecordingEstimator estimator;
    CCapacityTest test(estimator, 1000, 28);
    // The burst is 10 probes while there is no result and 20 once there is one.
    for (const uint32_t size : {10u, 20u}) {
        estimator.sent.clear();
        test.SendProbe();
        ASSERT_EQ(estimator.sent.size(), 1u);
        const std::vector<CCommand>& burst = estimator.sent[0];
        ASSERT_EQ(burst.size(), size);
        for (uint32_t i = 0; i < size; ++i) {
            const BandwidthProbeRecord probe = RecordOf(burst[i]);
            EXPECT_EQ(burst[i].GetLength(), 1000u);
            // The length field gives the size of the record, 32 bytes, and not that of the padded
            // packet.
            EXPECT_EQ(probe.length, 32);
            EXPECT_EQ(probe.testId, 1);
            EXPECT_EQ(probe.reply, 0);
            // Phase 1 marks the first probe, 2 the last and 0 those between. The far end relies on
            // these marks to start and stop its timing.
            EXPECT_EQ(probe.phase, i == 0 ? 1u : i == size - 1 ? 2u : 0u);
        }
        test.AddSample(5000); // the next burst is the longer one
    }
}

TEST(CCapacityTest, FarEndRepliesWithTheTimeFromFirstToLastArrivalOnTheMonotonicClock)
{
    rdplatform::ScopedManualClock clock;
    RecordingEstimator estimator;
    CCapacityTest test(estimator, 1000, 28);
    BandwidthProbeRecord probe;
    probe.testId = 1;
    probe.phase = 1;
    test.HandleProbe(probe);
    probe.phase = 0;
    for (int i = 0; i < 8; ++i) {
        clock.Advance(1);
        test.HandleProbe(probe);
    }
    // Nothing is sent until the probe marked last arrives. Eight middle probes and the last, each
    // 1 ms after the one before, make up the 9000 microseconds below.
    EXPECT_TRUE(estimator.sent.empty());
    clock.Advance(1);
    probe.phase = 2;
    test.HandleProbe(probe);
    ASSERT_EQ(estimator.sent.size(), 1u);
    ASSERT_EQ(estimator.sent[0].size(), 1u);
    const BandwidthProbeRecord reply = RecordOf(estimator.sent[0][0]);
    EXPECT_EQ(estimator.sent[0][0].GetLength(), 32u);
    EXPECT_EQ(reply.testId, 1);
    EXPECT_EQ(reply.reply, 1);
    EXPECT_EQ(reply.elapsedMicroseconds, 9000u);
}

TEST(CCapacityTest, SampleIsTheBurstsBitsOverTheElapsedTime)
{
    RecordingEstimator estimator;
    CCapacityTest test(estimator, 1000, 28);
    test.HandleReply(CapacityReply(9000));
    // Ten probes span nine gaps, so 1028 bytes (1000 plus 28 of overhead) * 9 * 8 bits * 1000 /
    // 9000 gives 8224 kbit/s.
    EXPECT_EQ(test.GetResult(), (BandwidthTestResult{1, 8224, 1}));
    // With a result the burst is 20 probes long: 1028 * 152 / 9000 * 1000.
    test.HandleReply(CapacityReply(9000));
    // Twenty probes span 19 gaps, or 152 bits per byte of packet size. The result is the mean of
    // both samples, 12792.
    EXPECT_EQ(test.GetResult().value, (8224 + 17361) / 2);

    CCapacityTest zero(estimator, 1000, 28);
    // An elapsed time of 0 must not be divided by. It is stored as a sample of 0, which counts but
    // doesn't pass the filter.
    zero.HandleReply(CapacityReply(0));
    EXPECT_EQ(zero.GetResult(), (BandwidthTestResult{1, 0, 0}));
    EXPECT_EQ(zero.GetSampleCount(), 1u);
}

TEST(CCapacityTest, StopsOnceTwoSamplesShowALowCapacity)
{
    struct Case {
        std::vector<uint32_t> samples;
        bool continues;
    };
    // The limit is 128 kbit/s, itself still allowed. One low sample isn't enough to stop, and two
    // zeros give no usable result, so the test goes on.
    const Case cases[] = {
        {{127, 127}, false}, {{1, 1}, false}, {{128, 128}, true}, {{50}, true}, {{0, 0}, true},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        RecordingEstimator estimator;
        CCapacityTest test(estimator, 1000, 28);
        for (uint32_t sample : c.samples)
            test.AddSample(sample);
        EXPECT_EQ(test.ShouldContinue(), c.continues) << c.samples[0];
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "   Aborting Capacity test, low capacity detected (" +
                                                           std::to_string(c.samples[0]) + " kbit/s)."),
                  c.continues ? 0 : 1);
    }
}

TEST(CRoundTripTimeTest, NumberedProbesAreEchoedAndTimedAgainstTheirSendTime)
{
    rdplatform::ScopedManualClock clock;
    RecordingEstimator estimator;
    CRoundTripTimeTest test(estimator);
    test.SendProbe();
    test.SendProbe();
    ASSERT_EQ(estimator.sent.size(), 2u);
    // Kept as the sent probe so that the echo below answers real bytes, not a record made up by
    // the test.
    const BandwidthProbeRecord first = RecordOf(estimator.sent[0][0]);
    EXPECT_EQ(estimator.sent[0][0].GetLength(), 32u);
    EXPECT_EQ(first.testId, 2);
    EXPECT_EQ(first.reply, 0);
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(RecordOf(estimator.sent[1][0]).sequence, 2u);

    RecordingEstimator farEnd;
    CRoundTripTimeTest echo(farEnd);
    echo.HandleProbe(first);
    ASSERT_EQ(farEnd.sent.size(), 1u);
    const BandwidthProbeRecord reply = RecordOf(farEnd.sent[0][0]);
    EXPECT_EQ(reply.reply, 1);
    EXPECT_EQ(reply.testId, 2);
    EXPECT_EQ(reply.sequence, 1u);

    // The clock stands still except for this step, so the sample is exactly 3 ms, reported as 3000
    // microseconds.
    clock.Advance(3);
    test.HandleReply(reply);
    EXPECT_EQ(test.GetResult(), (BandwidthTestResult{2, 3000, 1}));
    // A repeated reply counts again: entries stay in the table.
    test.HandleReply(reply);
    EXPECT_EQ(test.GetSampleCount(), 2u);

    BandwidthProbeRecord unknown = reply;
    // No probe had this number, so there is no send time to compare with and no sample is added.
    unknown.sequence = 99;
    test.HandleReply(unknown);
    EXPECT_EQ(test.GetSampleCount(), 2u);
}

TEST(CRoundTripTimeTest, RemembersOnlyTheLatestTwentyProbes)
{
    rdplatform::ScopedManualClock clock;
    RecordingEstimator estimator;
    CRoundTripTimeTest test(estimator);
    // Numbers run from 1 to 21, one more than the table holds, so number 1 is forgotten and 2 is
    // the oldest left.
    for (int i = 0; i < 21; ++i)
        test.SendProbe();
    BandwidthProbeRecord reply;
    reply.testId = 2;
    reply.reply = 1;
    reply.sequence = 1;
    test.HandleReply(reply);
    EXPECT_EQ(test.GetSampleCount(), 0u);
    reply.sequence = 2;
    test.HandleReply(reply);
    // The clock never moved, so the sample is 0 and the result's value would show nothing; the
    // sample count does.
    EXPECT_EQ(test.GetSampleCount(), 1u);
}

TEST(TestResultRecord, SixteenLittleEndianBytesAndZeroForAnyOtherLength)
{
    const rdhelper::TestResultRecord record{0x01020304, {2, 0x0A0B0C0D, 3}};
    const rdhelper::ByteArrayTuple bytes = rdhelper::TestResultRecordToBytes(record);
    ASSERT_EQ(bytes.length, 16u);
    // Four 32-bit fields, each with its lowest byte first: the record's own number, then test id,
    // value and confidence.
    const std::vector<uint8_t> expected = {4, 3, 2, 1, 2, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 3, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    EXPECT_EQ(rdhelper::TestResultRecordFromBytes(bytes), record);

    auto longer = rdhelper::ByteArrayTuple::Allocate(17);
    // The first 16 bytes form a valid record, so the extra length alone must cause the zero
    // result.
    std::copy(bytes.begin(), bytes.end(), longer.data.get());
    EXPECT_EQ(rdhelper::TestResultRecordFromBytes(longer), rdhelper::TestResultRecord{});
    EXPECT_EQ(rdhelper::TestResultRecordFromBytes({}), rdhelper::TestResultRecord{});
}

} // namespace
