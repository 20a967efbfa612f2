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
namespace St = rdmultimedia::JitterBufferStatus;

std::shared_ptr<AudioFrameEncoded> EncodedPacket(int32_t number)
{
    auto frame = std::make_shared<AudioFrameEncoded>();
    frame->SetSequenceNumber(number);
    frame->SetTimestamp(1000000 + number);
    return frame;
}

DataPtr StatusItem(bool active, int32_t number)
{
    auto item = std::make_shared<ControlDataSenderStatus>(active);
    item->SetSequenceNumber(number);
    return item;
}

class JitterBufferFilterTest : public testing::Test {
protected:
    JitterBufferFilterTest() { filter->SetOutput(out.port); }

    void Put(std::initializer_list<int32_t> numbers)
    {
        for (int32_t number : numbers)
            filter->Process(EncodedPacket(number));
    }
    // One tick; returns what it sent as text: "+" and "-" for sender statuses, "n" for a frame
    // of packet n, "n*" for one to be decoded from the next packet's data, "~t" for a
    // placeholder of tick t.
    std::string Tick()
    {
        const size_t before = out.items.size();
        filter->OnClockTick(tick++, false, 0);
        std::string sent;
        for (size_t i = before; i < out.items.size(); ++i) {
            const DataPtr& item = out.items[i];
            if (!sent.empty())
                sent += " ";
            if (item->GetKind() == MultimediaPipeline::DataKind::SenderStatus) {
                sent += static_cast<const ControlDataSenderStatus&>(*item).GetStatus() ? "+" : "-";
            } else {
                const auto& frame = static_cast<const AudioFrameEncoded&>(*item);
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

    rdtest::ScopedUserSettings settings;
    std::shared_ptr<AudioJitterBufferFilter> filter = AudioJitterBufferFilter::Create(20.0);
    rdtest::CollectingPort out;
    uint32_t tick = 100;
};

using Sent = std::vector<std::string>;

TEST_F(JitterBufferFilterTest, NothingIsSentBeforeTheTargetArrivesThenStartsWithAStatus)
{
    EXPECT_EQ(filter->GetJitterBuffer()->GetTargetFrames(), 3u);
    EXPECT_EQ(filter->GetJitterBuffer()->GetCapacity(), 53u);
    EXPECT_EQ(Ticks(3), (Sent{"", "", ""}));
    Put({10, 11});
    EXPECT_EQ(Tick(), "");
    Put({12});
    // The item that arrived is the item that leaves, with its fields set for the decoder.
    const auto first = EncodedPacket(13);
    filter->Process(first);
    EXPECT_EQ(Ticks(4), (Sent{"+ 10", "11", "12", "13"}));
    EXPECT_EQ(out.items.back(), first);
    EXPECT_EQ(first->GetFrameState(), 1);
    EXPECT_EQ(first->GetTimestamp(), 1000013);
    EXPECT_TRUE(filter->IsOutputStreaming());
}

TEST_F(JitterBufferFilterTest, ReordersAndStandsInForALostPacketWithTheNextOne)
{
    Put({1, 3, 2, 5, 6, 8, 7});
    // 4 is missing, 5 is there: 5 is sent under 4's number to be decoded from its
    // error-correction data, then again as itself. 9 and 10 never come: placeholders.
    EXPECT_EQ(Ticks(10), (Sent{"+ 1", "2", "3", "4*", "5", "6", "7", "8", "~108", "~109"}));
    // The stand-in was a copy: the 5 that left first still says 4.
    EXPECT_EQ(out.items[4]->GetSequenceNumber(), 4);
    EXPECT_EQ(out.items[5]->GetSequenceNumber(), 5);
    EXPECT_NE(out.items[4], out.items[5]);
    // A packet for a slot already played is too late, a duplicate is dropped.
    Put({9, 11, 11});
    EXPECT_EQ(Ticks(2), (Sent{"11", "~111"}));
    const auto& buffer = *filter->GetJitterBuffer();
    EXPECT_EQ(buffer.GetResultCount(St::Delivered), 8u);
    EXPECT_EQ(buffer.GetResultCount(St::DeliveredInPlace), 1u);
    EXPECT_EQ(buffer.GetResultCount(St::Missing), 3u);
}

TEST_F(JitterBufferFilterTest, ASenderStopDrainsTheQueueThenStopsTheOutput)
{
    Put({1, 2, 3, 4});
    EXPECT_EQ(Tick(), "+ 1");
    // A status true changes nothing; false closes the sender after 4.
    filter->Process(StatusItem(true, 2));
    filter->Process(StatusItem(false, 4));
    EXPECT_EQ(Ticks(5), (Sent{"2", "3", "4", "-", ""}));
    // Late packets of the stopped stream are dropped; the next stream starts afresh.
    Put({3, 4, 20});
    EXPECT_EQ(Tick(), "");
    Put({21});
    EXPECT_EQ(Tick(), "");
    Put({22});
    EXPECT_EQ(Ticks(3), (Sent{"+ 20", "21", "22"}));
    // No status item was forwarded.
    for (const auto& item : out.items)
        if (item->GetKind() == MultimediaPipeline::DataKind::SenderStatus)
            EXPECT_EQ(item->GetSequenceNumber(), 0);
}

TEST_F(JitterBufferFilterTest, AMuteAlsoClosesTheSenderAndAShortBurstStillPlays)
{
    Put({1});
    filter->Process(std::make_shared<rdmultimedia::ControlDataMuteChannel>(1));
    EXPECT_EQ(Ticks(3), (Sent{"+ 1", "-", ""}));
}

TEST_F(JitterBufferFilterTest, StatusesOutOfOrderDoNotStallTheStream)
{
    // A stop for a packet long played arrives late, after the stream went on.
    Put({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Ticks(3), (Sent{"+ 1", "2", "3"}));
    filter->Process(StatusItem(false, 1));
    EXPECT_EQ(Tick(), "-");
    // The newer packets that were queued belong to a new stream: it resumes at its target.
    Put({7});
    EXPECT_EQ(Ticks(4), (Sent{"+ 4", "5", "6", "7"}));
    // Packets that come after a stop and not beyond it are taken as the stopped stream's late ones.
    filter->Process(StatusItem(false, 9));
    Put({8, 9});
    EXPECT_EQ(Ticks(3), (Sent{"-", "", ""}));
}

TEST_F(JitterBufferFilterTest, AResetItemIsForwardedAfterTheBufferAndAResetTickSendsNothing)
{
    rdtest::LogCapture log(0);
    // Made at level 0, the filter prints the buffer's statistics at every stop.
    filter = AudioJitterBufferFilter::Create(20.0);
    filter->SetOutput(out.port);
    filter->SetLogPrefix(L"RA:", L"ConversionPipeline");
    Put({1, 2, 3, 4, 5});
    EXPECT_EQ(Ticks(2), (Sent{"+ 1", "2"}));
    // A reset in the middle of the stream: the rest is thrown away, the item goes on.
    const auto reset = std::make_shared<MultimediaPipeline::ControlDataReset>(true);
    filter->Process(reset);
    EXPECT_EQ(out.items.back(), reset);
    EXPECT_EQ(Tick(), "-");
    Put({6, 7});
    EXPECT_EQ(Tick(), "");
    filter->OnClockTick(tick++, true, 0);
    EXPECT_EQ(filter->GetJitterBuffer()->GetBufferedCount(), 0u);
    Put({8, 9, 10});
    EXPECT_EQ(Ticks(2), (Sent{"+ 8", "9"}));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "RA:AudioJitterBufferFilter: Reset by packet"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "RA:AudioJitterBufferFilter: Switch OutputStreaming from 0 to 1"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "RA:AudioJitterBufferFilter: Switch OutputStreaming from 1 to 0"), 1);
    // At level 70 or finer, every stop prints the buffer's statistics.
    EXPECT_EQ(rdtest::CountContaining(lines, "RA:JitterBuffer statistics block ( JBS ): -------------------"), 1);
}

TEST_F(JitterBufferFilterTest, APartnerRepeatingResetsAndStartStopCyclesLogsOnlyTheFirstFewLines)
{
    rdtest::LogCapture log(0);
    filter = AudioJitterBufferFilter::Create(20.0, std::make_shared<JitterBufferB>(20.0, 1));
    filter->SetOutput(out.port);
    filter->SetLogPrefix(L"RA:", L"ConversionPipeline");
    for (int32_t n = 1; n <= 200; ++n) {
        filter->Process(std::make_shared<MultimediaPipeline::ControlDataReset>(false));
        Put({n});
        Tick();
        filter->Process(StatusItem(false, n));
        Tick();
    }
    const auto lines = log.Lines();
    const auto limit = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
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

TEST_F(JitterBufferFilterTest, HoldsAtMostTheTargetPlus50AndFollowsAJump)
{
    for (int32_t number = 1; number <= 60; ++number)
        filter->Process(EncodedPacket(number));
    auto& buffer = *filter->GetJitterBuffer();
    EXPECT_EQ(buffer.GetBufferedCount(), 53u);
    // From 54 on, the oldest gave way: the newest 53 are played.
    EXPECT_EQ(Ticks(3), (Sent{"+ 8", "9", "10"}));
    // Far beyond the ring the stream jumped: what is queued is history.
    Put({5000});
    EXPECT_EQ(Tick(), "5000");
    EXPECT_EQ(buffer.GetBufferedCount(), 0u);
}

TEST_F(JitterBufferFilterTest, NumbersAcrossZeroKeepTheirOrder)
{
    // Negative numbers share the ring with positive ones: none may take another's slot.
    for (int32_t number = -20; number < 30; ++number)
        filter->Process(EncodedPacket(number));
    const auto sent = Ticks(50);
    EXPECT_EQ(sent.front(), "+ -20");
    for (int i = 1; i < 50; ++i)
        ASSERT_EQ(sent[size_t(i)], std::to_string(i - 20)) << i;
}

// A buffer that answers the statuses a test gives it, with packet 7 for 0 and 2.
class ScriptedBuffer : public JitterBufferB {
public:
    ScriptedBuffer() : JitterBufferB(20.0) {}
    int GetFrame(rdmultimedia::JitterBufferPacket& packet, int64_t) override
    {
        const int status = statuses.at(next++);
        packet = {};
        if (status == St::Delivered || status == St::DeliveredInPlace) {
            packet.packetNumber = 7;
            packet.data = std::make_shared<rdmultimedia::PipelineJitterBufferPacketData>(EncodedPacket(7));
            packet.timeStamp = 77;
        }
        return status;
    }
    std::vector<int> statuses;
    size_t next = 0;
};

TEST_F(JitterBufferFilterTest, EveryStatusButStartAndStopSendsOneFrameWhileStreaming)
{
    auto buffer = std::make_shared<ScriptedBuffer>();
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
    filter->ConnectClock(clock);
    Put({1, 2, 3});
    clock->Tick(2);
    ASSERT_EQ(out.items.size(), 3u);
    EXPECT_EQ(out.items[1]->GetSequenceNumber(), 1);
    filter.reset();
    clock->Tick(1);
    EXPECT_EQ(out.items.size(), 3u);
}

} // namespace
