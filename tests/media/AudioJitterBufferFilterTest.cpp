/*
 * Drives the audio jitter buffer filter one clock tick at a time and checks what leaves it.
 * Packets and control items go in through Process, a call to OnClockTick lets the filter send, and
 * a collecting port records the results in order. The fixture turns the items of each tick into a
 * short text, so whole sequences can be compared. A second fixture first brings the output into
 * the streaming state, which takes several packets. Where a test needs exact answers from the
 * buffer, a scripted one takes its place.
 */
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/ControlDataMuteChannel.h"
#include "media/audio/JitterBufferB.h"
#include "media/pipeline/AudioJitterBufferFilter.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PipelineFactory.h"
#include "core/LogRepeatLimiter.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include "CollectingPort.h"
#include "ScopedUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using MultimediaPipeline::ControlDataSenderStatus;
using MultimediaPipeline::DataPtr;
using rdmultimedia::AudioFrameEncoded;
using rdmultimedia::AudioJitterBufferFilter;
using rdmultimedia::JitterBufferB;

// The timestamp follows from the number, so packet 10 carries 1000010 and a test can see that the
// filter left it alone.
std::shared_ptr<AudioFrameEncoded> EncodedPacket(int32_t number)
{
    auto frame = std::make_shared<AudioFrameEncoded>();
    frame->SetSequenceNumber(number);
    frame->SetTimestamp(1000000 + number);
    return frame;
}

// The number places the status within the packet stream: a stop with number n takes effect after
// packet n, not on arrival.
DataPtr StatusItem(bool active, int32_t number)
{
    auto item = std::make_shared<ControlDataSenderStatus>(active);
    item->SetSequenceNumber(number);
    return item;
}

class JitterBufferFilterTest : public testing::Test {
protected:
    // The members below are already constructed when this body runs, so both the filter and the
    // port exist. A test that replaces the filter has to set the output again.
    JitterBufferFilterTest() { filter->SetOutput(out.port); }

    // The order of the list is the order of arrival, so calls can also deliver packets late or
    // leave numbers out.
    void Put(std::initializer_list<int32_t> numbers)
    {
        for (int32_t number : numbers)
            filter->Process(EncodedPacket(number));
    }
    // One tick; returns what it sent as text: "+" and "-" for sender statuses, "n" for a frame
    // of packet n, "n*" for one to be decoded from the next packet's data, "~t" for a
    // placeholder of tick t.
    // Every frame carries the tick it was sent on.
    std::string Tick()
    {
        // Items that were there before the tick, such as a reset forwarded straight from Process,
        // are left out of the text.
        const size_t before = out.items.size();
        const uint32_t now = tick++;
        filter->OnClockTick(now, false, 0);
        std::string sent;
        for (size_t i = before; i < out.items.size(); ++i) {
            const DataPtr& item = out.items[i];
            if (!sent.empty())
                sent += " ";
            // Statuses are handled first because everything else is cast to an encoded frame
            // without a check. Tick suits just those tests in which the filter sends nothing else
            // on a tick.
            if (item->GetKind() == MultimediaPipeline::DataKind::SenderStatus) {
                sent += static_cast<const ControlDataSenderStatus&>(*item).GetStatus() ? "+" : "-";
            } else {
                const auto& frame = static_cast<const AudioFrameEncoded&>(*item);
                EXPECT_TRUE(frame.HasPlaybackTick() && frame.GetPlaybackTick() == now)
                    << "packet " << frame.GetSequenceNumber() << " on tick " << now;
                // State 2 marks a placeholder with no packet behind it, and its sequence number
                // holds the tick.
                if (frame.GetFrameState() == 2)
                    sent += "~" + std::to_string(frame.GetSequenceNumber());
                else
                    sent += std::to_string(frame.GetSequenceNumber()) + (frame.GetDecodeFromNextPacket() ? "*" : "");
            }
        }
        return sent;
    }
    std::vector<std::string> Ticks(int count)
    {
        std::vector<std::string> sent;
        for (int i = 0; i < count; ++i)
            sent.push_back(Tick());
        return sent;
    }

    // Declared before the filter, so it is constructed first and outlives the fixture's own hold
    // on the filter.
    rdtest::ScopedUserSettings settings;
    std::shared_ptr<AudioJitterBufferFilter> filter = AudioJitterBufferFilter::Create(20.0);
    rdtest::CollectingPort out;
    // Starting at 100 keeps tick numbers apart from the small packet numbers, so a placeholder is
    // easy to tell from a packet in a failure message.
    uint32_t tick = 100;
};

using Sent = std::vector<std::string>;

TEST_F(JitterBufferFilterTest, NothingIsSentWhileTheBufferRampsUpThenItStartsWithAStatus)
{
    // Without packets the output does not start, and no placeholders are sent either.
    EXPECT_EQ(Ticks(3), (Sent{"", "", ""}));
    int32_t number = 10;
    const auto first = EncodedPacket(number);
    filter->Process(first);
    ++number;
    Sent sent;
    // One packet goes in per tick until something comes out. The limit of 20 turns a filter that
    // does not start into a failed check instead of an endless loop.
    for (int i = 0; i < 20 && (sent.empty() || sent.back().empty()); ++i) {
        sent.push_back(Tick());
        Put({number++});
    }
    // The status and the first frame leave on the same tick, status first, so a receiver learns of
    // the start before it gets audio.
    ASSERT_EQ(sent.back(), "+ 10");
    EXPECT_GE(sent.size(), size_t(filter->GetJitterBuffer()->GetMinTargetSize()));
    // The item that arrived is the item that leaves, with its fields set for the decoder.
    EXPECT_EQ(out.items.back(), first);
    EXPECT_EQ(first->GetFrameState(), 1);
    EXPECT_EQ(first->GetTimestamp(), 1000010);
    EXPECT_TRUE(filter->IsOutputStreaming());
    // Once running, one packet in and one tick give one packet out, in order and without gaps.
    for (int32_t expected = 11; expected < 20; ++expected) {
        EXPECT_EQ(Tick(), std::to_string(expected));
        Put({number++});
    }
}

// Adds a running packet number to the fixture, so that successive calls continue one stream.
class JitterBufferFilterStreamTest : public JitterBufferFilterTest {
protected:
    // Puts one packet per tick until the output starts.
    void Start()
    {
        for (int i = 0; i < 20 && !filter->IsOutputStreaming(); ++i) {
            Put({number++});
            Tick();
        }
        // A failed ASSERT leaves just this helper and not the test that called it, though the
        // failure is still recorded.
        ASSERT_TRUE(filter->IsOutputStreaming());
    }
    // Puts the next packet (unless it is in `lost`) and ticks, `count` times.
    Sent Run(int count, std::initializer_list<int32_t> lost = {})
    {
        // The number also moves on for a lost packet, which leaves the gap that the buffer has to
        // notice.
        Sent sent;
        for (int i = 0; i < count; ++i, ++number) {
            if (std::find(lost.begin(), lost.end(), number) == lost.end())
                Put({number});
            sent.push_back(Tick());
        }
        return sent;
    }
    int32_t number = 1;
};

// Packet 20 is missing but 21 has arrived, so 20 is decoded from 21's data. With 25 and 26 missing
// there is no neighbour for 25, which becomes a placeholder, while 26 can still use 27.
TEST_F(JitterBufferFilterStreamTest, ALostPacketIsDecodedFromTheNextOneAndTwoLostGiveAPlaceholder)
{
    Start();
    const size_t before = out.items.size();
    Sent sent = Run(30, {20, 25, 26});
    Sent played;
    for (const std::string& text : sent)
        if (!text.empty())
            played.push_back(text);
    const auto at = std::find(played.begin(), played.end(), "19");
    ASSERT_NE(at, played.end()) << testing::PrintToString(played);
    ASSERT_GE(played.end() - at, 9);
    // The placeholder's text holds a tick number that depends on how long the start took, so that
    // entry is compared with itself and its prefix is checked on the next line.
    EXPECT_EQ(Sent(at, at + 9), (Sent{"19", "20*", "21", "22", "23", "24", at[6], "26*", "27"}));
    EXPECT_EQ(at[6].substr(0, 1), "~") << "25 is missing and so is the one after it";
    // The stand-in was a copy: the 21 that left first still says 20.
    const size_t standIn = before + size_t(std::find(sent.begin(), sent.end(), "20*") - sent.begin());
    ASSERT_LT(standIn + 1, out.items.size());
    EXPECT_EQ(out.items[standIn]->GetSequenceNumber(), 20);
    EXPECT_EQ(out.items[standIn + 1]->GetSequenceNumber(), 21);
    EXPECT_NE(out.items[standIn], out.items[standIn + 1]);
}

TEST_F(JitterBufferFilterStreamTest, ASenderStopDrainsTheQueueThenStopsTheOutputAndOldPacketsDoNotRestartIt)
{
    Start();
    Run(5);
    // What is still queued decides how many ticks the drain takes, so it is read before the stop
    // goes in.
    const uint32_t queued = filter->GetJitterBuffer()->GetBufferedFrameCount();
    ASSERT_GT(queued, 0u);
    // A status true changes nothing; false closes the sender after the last packet.
    filter->Process(StatusItem(true, number - 1));
    filter->Process(StatusItem(false, number - 1));
    // Two ticks more than the queue holds: one for the stop status and one to show that silence
    // follows. With 3 queued and the next number 9, the texts are 6, 7, 8, a minus and an empty
    // one.
    const Sent drain = Ticks(int(queued) + 2);
    for (uint32_t i = 0; i < queued; ++i)
        EXPECT_EQ(drain[i], std::to_string(number - int32_t(queued) + int32_t(i)));
    EXPECT_EQ(drain[queued], "-");
    EXPECT_EQ(drain[queued + 1], "");
    // These packets belong to the closed stream; if they counted as a new one, the output would
    // start again with old audio.
    Put({number - 1, number - 2});
    EXPECT_EQ(Ticks(3), (Sent{"", "", ""}));
    // The next stream starts afresh.
    number += 10;
    const int32_t next = number;
    Start();
    // Start returns right after the tick that began the output, so the last item is the new
    // stream's first packet. In the loop below, the filter's own statuses carry number 0, while a
    // forwarded one would carry the number given to it.
    EXPECT_EQ(out.items[out.items.size() - 1]->GetSequenceNumber(), next);
    // No status item was forwarded.
    for (const auto& item : out.items)
        if (item->GetKind() == MultimediaPipeline::DataKind::SenderStatus)
            EXPECT_EQ(item->GetSequenceNumber(), 0);
}

TEST_F(JitterBufferFilterStreamTest, AMuteAlsoClosesTheSender)
{
    Start();
    const uint32_t queued = filter->GetJitterBuffer()->GetBufferedFrameCount();
    // A mute works like a stop status: what is queued still gets its ticks, then the output
    // closes.
    filter->Process(std::make_shared<rdmultimedia::ControlDataMuteChannel>(1));
    const Sent sent = Ticks(int(queued) + 2);
    EXPECT_EQ(sent[queued], "-");
    EXPECT_EQ(sent[queued + 1], "");
}

TEST_F(JitterBufferFilterStreamTest, AResetItemIsForwardedAfterTheBufferAndAResetTickSendsNothing)
{
    rdtest::LogCapture log(0);
    // Made at level 0, the filter prints the buffer's statistics at every stop.
    filter = AudioJitterBufferFilter::Create(20.0);
    filter->SetOutput(out.port);
    filter->SetLogPrefix(L"RA:", L"ConversionPipeline");
    Start();
    Run(2);
    // A reset in the middle of the stream: the rest is thrown away, the item goes on.
    const auto reset = std::make_shared<MultimediaPipeline::ControlDataReset>(true);
    filter->Process(reset);
    // The reset goes out during Process itself and does not wait for a tick.
    EXPECT_EQ(out.items.back(), reset);
    EXPECT_EQ(filter->GetJitterBuffer()->GetBufferedFrameCount(), 0u);
    // The output was still on when the buffer was emptied, so the next tick has to report the
    // stop.
    EXPECT_EQ(Tick(), "-");
    Put({number++});
    // The flag set to true makes this a reset tick: the packet put just before is thrown away
    // instead of being played.
    filter->OnClockTick(tick++, true, 0);
    EXPECT_EQ(filter->GetJitterBuffer()->GetBufferedFrameCount(), 0u);
    EXPECT_EQ(Tick(), "");
    Start();
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "RA:AudioJitterBufferFilter: Reset by packet"), 1);
    // Two starts, one before the reset and one at the end, with a single stop between them.
    EXPECT_EQ(rdtest::CountContaining(lines, "RA:AudioJitterBufferFilter: Switch OutputStreaming from 0 to 1"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "RA:AudioJitterBufferFilter: Switch OutputStreaming from 1 to 0"), 1);
    // At level 70 or finer, every stop prints the buffer's statistics.
    EXPECT_EQ(rdtest::CountContaining(lines, "RA:JitterBuffer statistics block ( JBS ): -------------------"), 1);
}

TEST_F(JitterBufferFilterTest, APartnerRepeatingResetsAndStartStopCyclesLogsOnlyTheFirstFewLines)
{
    rdtest::LogCapture log(0);
    filter = AudioJitterBufferFilter::Create(20.0);
    filter->SetOutput(out.port);
    filter->SetLogPrefix(L"RA:", L"ConversionPipeline");
    // Each cycle: a reset, one packet, a close after it: the packet plays while the buffer
    // closes, and the take after it finds the buffer shut.
    for (int32_t n = 1; n <= 200; ++n) {
        // The reset clears the state left by the previous cycle, so the lone packet n counts as
        // the beginning of a new stream.
        filter->Process(std::make_shared<MultimediaPipeline::ControlDataReset>(false));
        Put({n});
        filter->Process(StatusItem(false, n));
        Ticks(2);
    }
    const auto lines = log.Lines();
    const auto limit = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
    // Each kind of line has its own limit. The switches to 1 and to 0 share one, since together
    // they reach the limit and not twice that number.
    EXPECT_EQ(rdtest::CountContaining(lines, "Reset by packet"), limit);
    EXPECT_EQ(rdtest::CountContaining(lines, "Switch OutputStreaming"), limit);
    EXPECT_EQ(rdtest::CountContaining(lines, "RA:JitterBuffer statistics block"), limit);
    // The statuses themselves still flow: a start and a stop for each cycle.
    EXPECT_EQ(std::count_if(out.items.begin(), out.items.end(),
                            [](const DataPtr& item) { return item->GetKind() == MultimediaPipeline::DataKind::SenderStatus; }),
              400);
}

TEST(JitterBufferFilterStatistics, AZeroOrTinyFrameDurationKeepsTheStatisticsPeriodInRange)
{
    // Dividing by such durations would give an infinite, negative or far too large period, so the
    // result has to be held at one tick or more.
    for (const double duration : {0.0, -20.0, 1e-9, 1e-300}) {
        rdtest::LogCapture log;
        const auto filter = AudioJitterBufferFilter::Create(duration);
        EXPECT_GE(filter->GetTicksPerStatistics(), 1) << duration;
        for (uint32_t i = 0; i < 100; ++i)
            filter->OnClockTick(i, false, 0);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JitterBuffer statistics block"), 0) << duration;
    }
}

TEST_F(JitterBufferFilterTest, OtherItemsAreDroppedAndTheFlagsProviderIsAsked)
{
    int asked = 0;
    // The provider is asked once for each of the three items, including those that are then
    // dropped.
    filter->SetBehaviourFlagsProvider([&] {
        ++asked;
        return 0x101u;
    });
    filter->Process(std::make_shared<MultimediaPipeline::FusionData>());
    filter->Process(std::make_shared<MultimediaPipeline::ControlDataEndOfStream>());
    filter->Process(std::make_shared<rdmultimedia::AudioFrameMonoPCMInt16>(16000, 320));
    EXPECT_TRUE(out.items.empty());
    EXPECT_EQ(asked, 3);
}

TEST_F(JitterBufferFilterStreamTest, NumbersAcrossZeroKeepTheirOrder)
{
    number = -20;
    // Packet -20 has left by the time Start returns, so the loop expects -19 first. Zero and the
    // change of sign are ordinary steps and must not look like a gap or a new stream.
    Start();
    for (int32_t expected = -19; expected < 30; ++expected) {
        Put({number++});
        const std::string sent = Tick();
        ASSERT_EQ(sent, std::to_string(expected));
    }
}

// A buffer that answers the statuses a test gives it, with packet 7 for 0 and 2.
class ScriptedBuffer : public JitterBufferB {
public:
    ScriptedBuffer() : JitterBufferB(20.0) {}
    int Get(rdmultimedia::JitterBufferPacket& packet, uint64_t) override
    {
        // One status is used up per call, and at() throws when a test ticks more often than it has
        // scripted.
        const int status = statuses.at(next++);
        // Cleared first, so statuses without a packet leave no data from an earlier call.
        packet = {};
        if (status == rdmultimedia::ResultSourcePacket ||
            status == rdmultimedia::ResultNextSourcePacketReasonMissingSourcePacket) {
            packet.stamp = 7;
            packet.data = std::make_shared<rdmultimedia::PipelineJitterBufferPacketData>(EncodedPacket(7));
            packet.timestamp = 77;
        }
        return status;
    }
    std::vector<int> statuses;
    size_t next = 0;
};

TEST_F(JitterBufferFilterTest, EveryStatusButStartAndStopSendsOneFrameWhileStreaming)
{
    auto buffer = std::make_shared<ScriptedBuffer>();
    // The first tick is 100. 2, 1 and 6 send nothing before the start, 0 on tick 103 starts the
    // output, 1 on tick 104 gives a placeholder, 2 on tick 105 gives packet 7 from the next one's
    // data, 3 to 5 give placeholders, and 6 stops it. The last 3 finds the output closed.
    buffer->statuses = {2, 1, 6, 0, 1, 2, 3, 4, 5, 6, 3};
    filter = AudioJitterBufferFilter::Create(20.0, buffer);
    filter->SetOutput(out.port);
    // Only 0 starts the output and only 6 stops it; 2 before the start sends nothing either.
    EXPECT_EQ(Ticks(11), (Sent{"", "", "", "+ 7", "~104", "7*", "~106", "~107", "~108", "-", ""}));
}

TEST_F(JitterBufferFilterTest, TicksFromTheClockReachTheFilterWhileItLives)
{
    const MultimediaPipeline::PipelineFactory factory(nullptr, true);
    const auto clock = factory.CreateClock();
    auto buffer = std::make_shared<ScriptedBuffer>();
    // Two answers serve the ticks while the filter lives. The third is a spare: a filter that was
    // still ticked after its release would send a frame, and the final count would show it.
    buffer->statuses = {0, 0, 0};
    filter = AudioJitterBufferFilter::Create(20.0, buffer);
    filter->SetOutput(out.port);
    filter->ConnectClock(clock);
    clock->Tick(2);
    // Two ticks give three items, because the first one also sends the start status.
    ASSERT_EQ(out.items.size(), 3u);
    EXPECT_EQ(out.items[1]->GetSequenceNumber(), 7);
    // This drops the fixture's hold on the filter. The connected clock must not keep it alive, and
    // a further tick has to pass without reaching it.
    filter.reset();
    clock->Tick(1);
    EXPECT_EQ(out.items.size(), 3u);
}

} // namespace
