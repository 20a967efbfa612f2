// The adaptive jitter buffer: its constants per frame length, the ramp up to the target, the
// results a take gives for missing, late and standing-in frames, the sender's close and reopen,
// resets while open, the bound on what a partner's stamps can make it hold, the drops that shrink
// the delay, and the statistics block of a buffer that never opened.
#include "media/audio/JitterBufferB.h"

#include "core/Logging.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>

namespace {

using rdmultimedia::JitterBufferB;
using rdmultimedia::JitterBufferPacket;
using rdmultimedia::JitterBufferState;
using namespace rdmultimedia; // the result names

struct Payload : rdmultimedia::IJitterBufferPacketData {
    explicit Payload(int32_t v) : value(v) {}
    int32_t value;
};

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

int32_t ValueOf(const JitterBufferPacket& packet)
{
    const auto* payload = dynamic_cast<const Payload*>(packet.data.get());
    return payload ? payload->value : -1;
}

class JitterBufferTest : public ::testing::Test {
protected:
    explicit JitterBufferTest(double frameLengthMs = 20.0)
        : buffer(frameLengthMs, JitterBufferB::Sources{[this] { return now; }, [this] { return random; }})
    {
    }

    void Put(int32_t stamp)
    {
        JitterBufferPacket packet;
        packet.stamp = stamp;
        packet.data = std::make_shared<Payload>(stamp);
        packet.word2 = 7;
        packet.timestamp = 1000 + stamp;
        buffer.Put(packet);
    }
    int Get()
    {
        now += 20000;
        last = JitterBufferPacket{};
        last.word3 = 99; // an empty result leaves it alone
        return buffer.Get(last, 0);
    }
    // Puts one frame per take until the buffer hands out its first frame; the results before it.
    std::vector<int> RampUp(int32_t& stamp)
    {
        std::vector<int> results;
        for (int i = 0; i < 50; ++i) {
            Put(stamp++);
            const int result = Get();
            results.push_back(result);
            if (result == ResultSourcePacket)
                break;
        }
        return results;
    }

    uint64_t now = 5000000;
    uint32_t random = 0;
    JitterBufferPacket last;
    JitterBufferB buffer;
};

TEST(JitterBufferConstants, FollowTheFrameLength)
{
    struct Case {
        double ms;
        uint32_t minTarget, maxFrames, forcedShrink, latencyWindow;
    };
    for (const Case& c : {Case{20, 2, 1000, 100, 500}, Case{40, 1, 500, 0, 250}, Case{10, 3, 2000, 200, 1000},
                          Case{60, 1, 333, 0, 166}}) {
        JitterBufferB buffer(c.ms);
        EXPECT_EQ(buffer.GetMinTargetSize(), c.minTarget) << c.ms;
        EXPECT_EQ(buffer.GetTargetSize(), c.minTarget) << c.ms;
        EXPECT_EQ(buffer.GetMaxBufferedFrames(), c.maxFrames) << c.ms;
        EXPECT_EQ(buffer.GetForcedShrinkThreshold(), c.forcedShrink) << c.ms;
        EXPECT_EQ(buffer.GetLatencyWindowSize(), c.latencyWindow) << c.ms;
        EXPECT_EQ(buffer.GetState(), JitterBufferState::Shut);
    }
    JitterBufferB buffer(20);
    EXPECT_EQ(buffer.SetMinimumTargetSize(4), 4u);
    EXPECT_EQ(buffer.GetTargetSize(), 4u);
    buffer.SetMinimumTargetSize(1);
    EXPECT_EQ(buffer.GetTargetSize(), 4u) << "the target does not fall with the minimum";
}

TEST_F(JitterBufferTest, ShutUntilTheFirstFrameThenRampsUpToTheTargetAndRuns)
{
    EXPECT_EQ(Get(), ResultEmptyReasonStatusShut);
    EXPECT_EQ(last.stamp, 0);
    EXPECT_EQ(last.kind, 1);
    EXPECT_EQ(last.word3, 99);
    int32_t stamp = 100;
    const std::vector<int> ramp = RampUp(stamp);
    ASSERT_GE(ramp.size(), 2u);
    EXPECT_TRUE(std::all_of(ramp.begin(), ramp.end() - 1, [](int r) { return r == ResultEmptyReasonStatusRampingUp; }));
    EXPECT_EQ(ramp.size(), buffer.GetTargetSize()) << "the first frame goes out after the target delay";
    EXPECT_EQ(buffer.GetState(), JitterBufferState::Running);
    EXPECT_EQ(last.stamp, 100);
    EXPECT_EQ(ValueOf(last), 100);
    EXPECT_EQ(last.word2, 7);
    EXPECT_EQ(last.timestamp, 1100);
    // A steady stream then comes out frame by frame, in order.
    for (int32_t expected = 101; expected < 140; ++expected) {
        Put(stamp++);
        ASSERT_EQ(Get(), ResultSourcePacket);
        EXPECT_EQ(last.stamp, expected);
    }
}

TEST_F(JitterBufferTest, BeforeTheFirstTakeThePutsKeepFewerThanTheTarget)
{
    for (int32_t stamp = 0; stamp < 40; ++stamp) {
        Put(stamp);
        EXPECT_LE(buffer.GetBufferedFrameCount(), buffer.GetTargetSize());
    }
    EXPECT_EQ(buffer.GetState(), JitterBufferState::RampingUp);
    JitterBufferPacket head;
    EXPECT_EQ(buffer.PeekHead(head), ResultSourcePacket);
    EXPECT_EQ(head.stamp, 40 - int32_t(buffer.GetBufferedFrameCount()));
}

// After a ramp-up: stamps `lost` never come, `late` comes after the frame that follows the gap.
struct GapCase {
    const char* name;
    std::vector<int32_t> lost;
    std::vector<int32_t> late;
    // Results and stamps of the takes from stamp 10 on.
    std::vector<std::pair<int, int32_t>> expected;
};

class JitterBufferGapTest : public JitterBufferTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(JitterBufferGapTest, PlaceholdersGiveTheMissingResultsAndALateFrameFillsItsOwn)
{
    const GapCase& c = GetParam();
    int32_t stamp = 0;
    RampUp(stamp);
    std::vector<std::pair<int, int32_t>> seen;
    bool lateSent = false;
    for (; stamp < 40; ++stamp) {
        if (std::find(c.lost.begin(), c.lost.end(), stamp) == c.lost.end())
            Put(stamp);
        if (!lateSent && !c.late.empty() && stamp > c.late.back()) {
            for (int32_t late : c.late)
                Put(late);
            lateSent = true;
        }
        const int result = Get();
        if (result == ResultSourcePacket || result == ResultNextSourcePacketReasonMissingSourcePacket)
            EXPECT_EQ(ValueOf(last), result == ResultSourcePacket ? last.stamp : last.stamp + 1) << c.name;
        if ((last.stamp >= 10 && last.stamp <= 16) || result == ResultEmptyReasonMissingSourcePacket)
            seen.emplace_back(result, last.stamp);
    }
    EXPECT_EQ(seen, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, JitterBufferGapTest,
    ::testing::Values(
        GapCase{"three lost",
                {11, 12, 13},
                {},
                {{0, 10}, {3, 0}, {3, 0}, {2, 13}, {0, 14}, {0, 15}, {0, 16}}},
        GapCase{"one lost", {12}, {}, {{0, 10}, {0, 11}, {2, 12}, {0, 13}, {0, 14}, {0, 15}, {0, 16}}},
        GapCase{"three late, filled", {11, 12, 13}, {11, 12, 13},
                {{0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 14}, {0, 15}, {0, 16}}},
        GapCase{"middle one late", {11, 12, 13}, {12}, {{0, 10}, {2, 11}, {0, 12}, {2, 13}, {0, 14}, {0, 15}, {0, 16}}}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
        return name;
    });

TEST_F(JitterBufferTest, RepeatsAndFramesOlderThanTheQueueChangeNothing)
{
    int32_t stamp = 0;
    RampUp(stamp);
    Put(stamp++);
    const auto before = buffer.GetQueueLayout();
    for (int32_t again : {stamp - 1, stamp - 2, 0, -5})
        Put(again);
    EXPECT_EQ(buffer.GetQueueLayout(), before);
}

TEST_F(JitterBufferTest, TheSenderClosingDrainsTheQueueThenShutsAndItsOldFramesDoNotReopen)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    int32_t stamp = 0;
    RampUp(stamp);
    for (int i = 0; i < 3; ++i)
        Put(stamp++);
    const uint32_t queued = buffer.GetBufferedFrameCount();
    buffer.OnSenderClosed(stamp - 1);
    EXPECT_EQ(buffer.GetState(), JitterBufferState::Closing);
    for (uint32_t i = 0; i < queued; ++i)
        EXPECT_EQ(Get(), ResultSourcePacket) << "closing hands out without delay control";
    EXPECT_EQ(Get(), ResultEmptyReasonStatusShut);
    EXPECT_EQ(buffer.GetState(), JitterBufferState::Shut);
    Put(stamp - 1);
    Put(stamp - 2);
    EXPECT_EQ(buffer.GetState(), JitterBufferState::Shut);
    EXPECT_EQ(buffer.GetBufferedFrameCount(), 0u);
    EXPECT_EQ(Get(), ResultEmptyReasonStatusShut);
    Put(stamp + 3);
    EXPECT_EQ(buffer.GetState(), JitterBufferState::RampingUp);
    EXPECT_EQ(buffer.GetSwitcher().GetReopenCount(), 1u);
    EXPECT_NE(log.Text().find("SenderStatusSwitcher: Discard 2 packets in state closed with last packetID before "
                              "close = " + std::to_string(stamp - 1) + ". Expected 3 packets."),
              std::string::npos)
        << log.Text();
}

TEST_F(JitterBufferTest, AResetWhileOpenShutsOnTheNextTakeAndTheNextFrameRampsUpAgain)
{
    int32_t stamp = 0;
    RampUp(stamp);
    Put(stamp++);
    buffer.Reset();
    EXPECT_EQ(buffer.GetBufferedFrameCount(), 0u);
    EXPECT_EQ(buffer.GetState(), JitterBufferState::Closing);
    EXPECT_EQ(Get(), ResultEmptyReasonStatusShut);
    EXPECT_EQ(buffer.GetState(), JitterBufferState::Shut);
    // The reset forgot the close's stamp: an old stamp opens as well as a new one.
    stamp = 3;
    const std::vector<int> ramp = RampUp(stamp);
    EXPECT_EQ(ramp.back(), ResultSourcePacket);
    EXPECT_EQ(ramp.front(), ResultEmptyReasonStatusRampingUp);
    EXPECT_EQ(last.stamp, 3);
    EXPECT_EQ(buffer.GetState(), JitterBufferState::Running);
}

TEST_F(JitterBufferTest, APartnersStampsNeverMakeItHoldMoreThanItsBound)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    const uint32_t bound = buffer.GetMaxBufferedFrames();
    int32_t stamp = 0;
    RampUp(stamp);
    // A flood without takes: the oldest give way.
    for (int i = 0; i < 3000; ++i) {
        Put(stamp++);
        ASSERT_LE(buffer.GetBufferedFrameCount(), bound);
    }
    EXPECT_EQ(buffer.GetBufferedFrameCount(), bound);
    EXPECT_EQ(buffer.GetQueueLayout().back().first, stamp - 1);
    EXPECT_TRUE(log.Text().empty()) << log.Text();

    // One jump of exactly the bound is placeholders; a larger one starts over, with one line.
    struct Jump {
        int64_t by;
        bool resets;
    };
    int lines = 0;
    for (const Jump& jump : {Jump{int64_t(bound) + 1, false}, Jump{int64_t(bound) + 2, true}, Jump{1LL << 30, true}}) {
        const int64_t target = int64_t(stamp - 1) + jump.by;
        ASSERT_LE(target, INT32_MAX);
        Put(int32_t(target));
        stamp = int32_t(target) + 1;
        EXPECT_LE(buffer.GetBufferedFrameCount(), bound) << jump.by;
        EXPECT_EQ(buffer.GetBufferedFrameCount() == 1, jump.resets) << jump.by;
        lines += jump.resets;
        EXPECT_EQ(buffer.GetQueueLayout().back(), std::make_pair(int32_t(target), 0)) << jump.by;
    }
    // Going back by 2^31, or by more than the bound, starts over too: a stream whose stamps came
    // back after one far ahead would otherwise stay deaf.
    for (const int64_t back : {int64_t(1) << 31, int64_t(bound) + 2}) {
        const int32_t target = int32_t(int64_t(stamp) - back);
        Put(target);
        ++lines;
        EXPECT_EQ(buffer.GetQueueLayout(), (std::vector<std::pair<int32_t, int32_t>>{{target, 0}})) << back;
        stamp = target + 1;
    }
    // Back by the bound or less is late: ignored.
    Put(stamp + 5);
    const auto before = buffer.GetQueueLayout();
    Put(stamp + 5 - int32_t(bound));
    EXPECT_EQ(buffer.GetQueueLayout(), before);
    stamp += 6;
    EXPECT_EQ(CountOf(log.Text(), "JB ** stamp jump"), size_t(lines));
    // The buffer still plays after all of it.
    for (int i = 0; i < 20; ++i) {
        Put(stamp++);
        const int result = Get();
        EXPECT_GE(result, 0);
        EXPECT_LE(result, 6);
    }
}

// A stream over a lossy, jittered path (20 ms frames, 5% lost, 20 ms of delay with up to 15 ms
// either way, so that neighbours arrive swapped): after its first second nearly every take gives a
// frame to decode, its own or the next one standing in for a lost one.
TEST_F(JitterBufferTest, ALossyJitteredStreamIsPlayedNotConcealed)
{
    std::mt19937 chance(125);
    std::uniform_int_distribution<int> delayUs(5000, 35000);
    std::bernoulli_distribution lost(0.05);
    const uint64_t start = now;
    // Arrival time → stamp, for three seconds of frames.
    std::multimap<uint64_t, int32_t> arrivals;
    for (int32_t stamp = 0; stamp < 150; ++stamp)
        if (!lost(chance))
            arrivals.emplace(start + uint64_t(stamp) * 20000 + uint64_t(delayUs(chance)), stamp);
    std::map<int, int> results;
    int takes = 0;
    for (uint64_t take = start + 10000; take < start + 150 * 20000; take += 20000) {
        while (!arrivals.empty() && arrivals.begin()->first <= take) {
            now = arrivals.begin()->first;
            Put(arrivals.begin()->second);
            arrivals.erase(arrivals.begin());
        }
        now = take - 20000; // Get advances it by one period
        const int result = Get();
        if (take >= start + 1000000) {
            ++results[result];
            ++takes;
        }
    }
    const int decoded = results[ResultSourcePacket] + results[ResultNextSourcePacketReasonMissingSourcePacket];
    std::string text;
    for (const auto& [result, count] : results)
        text += " " + std::to_string(result) + ":" + std::to_string(count);
    EXPECT_GE(decoded, takes * 9 / 10) << "results of the takes:" << text;
}

// A burst that arrives at once waits longer and longer: the buffer drops to come back to its
// target, at most one frame a take and only after two takes without a drop, unless the excess
// passes the forced-shrink threshold.
TEST_F(JitterBufferTest, ExcessDelayDropsSingleFramesWhenTheCoinSaysSo)
{
    int32_t stamp = 0;
    RampUp(stamp);
    for (int i = 0; i < 60; ++i)
        Put(stamp++);
    random = 0; // the coin never drops
    for (int i = 0; i < 20; ++i) {
        const uint32_t before = buffer.GetBufferedFrameCount();
        Get();
        EXPECT_EQ(before - buffer.GetBufferedFrameCount(), 1u);
    }
    random = 2147483647; // the coin always drops
    std::vector<uint32_t> drops;
    for (int i = 0; i < 24 && buffer.GetBufferedFrameCount() > 2; ++i) {
        const uint32_t before = buffer.GetBufferedFrameCount();
        const int result = Get();
        drops.push_back(before - buffer.GetBufferedFrameCount() - (result == ResultSourcePacket ? 1 : 0));
    }
    ASSERT_FALSE(drops.empty());
    EXPECT_GT(std::count(drops.begin(), drops.end(), 1u), 0);
    for (size_t i = 0; i < drops.size(); ++i) {
        EXPECT_LE(drops[i], 1u) << i;
        if (drops[i] == 1)
            for (size_t j = i + 1; j < std::min(drops.size(), i + 3); ++j)
                EXPECT_EQ(drops[j], 0u) << "a drop within two takes of another at " << i;
    }
}

TEST_F(JitterBufferTest, AnExcessPastTheThresholdDropsAtOnce)
{
    int32_t stamp = 0;
    RampUp(stamp);
    for (int i = 0; i < 400; ++i)
        Put(stamp++);
    uint32_t largest = 0;
    for (int i = 0; i < 200; ++i) {
        const uint32_t before = buffer.GetBufferedFrameCount();
        const int result = Get();
        largest = std::max(largest, before - buffer.GetBufferedFrameCount() - (result == ResultSourcePacket ? 1 : 0));
    }
    EXPECT_GT(largest, buffer.GetForcedShrinkThreshold() / 2);
}

class JitterBuffer40Test : public JitterBufferTest {
protected:
    JitterBuffer40Test() : JitterBufferTest(40.0) {}
};

TEST_F(JitterBuffer40Test, WithoutAThresholdEveryExcessDropsAtOnce)
{
    int32_t stamp = 0;
    RampUp(stamp);
    for (int i = 0; i < 30; ++i)
        Put(stamp++);
    uint32_t largest = 0;
    for (int i = 0; i < 20; ++i) {
        const uint32_t before = buffer.GetBufferedFrameCount();
        const int result = Get();
        largest = std::max(largest, before - buffer.GetBufferedFrameCount() - (result == ResultSourcePacket ? 1 : 0));
    }
    EXPECT_GE(largest, 2u) << "a coin drops one frame at most";
}

TEST(JitterBufferStatistics, ABufferThatNeverOpenedWritesTheHeaderAndTheShutLineOnly)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    JitterBufferB buffer(20.0);
    buffer.SetLogPrefixes(L"VoIP: Receiver: ", L"alice\x1b[2J");
    JitterBufferPacket out;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buffer.Get(out, 0), ResultEmptyReasonStatusShut);
    buffer.LogStatistics();
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
        if (line.find("JBS") != std::string::npos || line.find("JitterBuffer") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << log.Text();
    EXPECT_NE(lines[0].find("VoIP: Receiver: JitterBuffer statistics block ( JBS ): -------------------"),
              std::string::npos);
    EXPECT_NE(lines[1].find("JitterBuffer shut permanently!"), std::string::npos);
    EXPECT_NE(lines[1].find("JBS (alice"), std::string::npos);
    EXPECT_EQ(lines[1].find('\x1b'), std::string::npos) << "the partner's name is cleaned";
}

TEST(JitterBufferStatistics, ABufferThatPlayedWritesTheFullBlock)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    rdplatform::ScopedManualClock clock;
    JitterBufferB buffer(20.0);
    buffer.SetLogPrefixes(L"P: ", L"bob");
    JitterBufferPacket packet;
    for (int32_t stamp = 0; stamp < 20; ++stamp) {
        packet.stamp = stamp;
        buffer.Put(packet);
        clock.Advance(20);
        buffer.Get(packet, 0);
    }
    buffer.LogStatistics();
    const std::string text = log.Text();
    EXPECT_NE(text.find("JBS (bob): Frame length: 20.000000 ms"), std::string::npos) << text;
    EXPECT_NE(text.find("JBS (bob): Arrival sequence statistics"), std::string::npos) << text;
    EXPECT_EQ(text.find("shut permanently"), std::string::npos);
}

} // namespace
