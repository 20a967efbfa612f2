// The version-1 command sender and the format channels' sink sets.
#include "media/voip/VoIPV1BCommandSender.h"

#include "core/BCommand.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/pipeline/Data.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoiceSenderFormatChannel.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace voicesendpathtest {

using namespace rdmultimedia;
using rdhelper::BCommand;
using MultimediaPipeline::DataPtr;

// Keeps what the sender hands over, as it was at the moment of the send.
struct RecordingSocket : rdshared::CPseudoSocket {
    struct Sent {
        BCommand command;
        uint32_t sendClass;
        uint32_t destinations;
        // Good only for comparing addresses: nothing in this struct keeps the block alive for the
        // raw pointer.
        const uint8_t* frameBytes; // where parameter 1's bytes were during the send
    };
    // The pointer is read from the command passed in, not from the stored copy, so it tells where
    // the bytes lay during the send whatever the copy does with them. The reply callback is
    // dropped and the result is always true, so these tests never play a failed send.
    bool Send(BCommand& command, uint32_t sendClass, uint32_t destinations, ReplyCallback, uint32_t) override
    {
        const auto frame = command.GetParam(1);
        std::lock_guard lock(mutex);
        sent.push_back({BCommand(command), sendClass, destinations, frame.data.get()});
        return true;
    }
    std::mutex mutex;
    std::vector<Sent> sent;
};

std::shared_ptr<AudioFrameEncoded> Encoded(std::vector<uint8_t> bytes)
{
    auto frame = std::make_shared<AudioFrameEncoded>();
    auto data = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    // An empty vector may have a null data(), and memcpy must not be given a null pointer even for
    // a length of zero.
    if (!bytes.empty())
        std::memcpy(data.data.get(), bytes.data(), bytes.size());
    frame->SetEncodedData(data);
    return frame;
}

class VoIPV1BCommandSenderTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingSocket> socket = std::make_shared<RecordingSocket>();
    std::shared_ptr<BCommand> init = std::make_shared<BCommand>(41, BCommand::ClassSession);
    // Takes both members above, and members are initialised in the order they stand, so it has to
    // stay below them.
    std::shared_ptr<VoIPV1BCommandSender> sender = std::make_shared<VoIPV1BCommandSender>(socket, init);
};

TEST_F(VoIPV1BCommandSenderTest, AFrameBecomesOneVoiceCommandThatRefersToItsBytes)
{
    const auto frame = Encoded({1, 2, 3, 4, 5});
    sender->Process(frame);
    ASSERT_EQ(socket->sent.size(), 1u);
    // Refers into the vector, which the second Process below may reallocate. The checks after that
    // call therefore index the vector afresh instead of using this name.
    const auto& sent = socket->sent[0];
    EXPECT_EQ(sent.command.GetType(), 43);
    EXPECT_EQ(sent.command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(sent.command.GetParamU32(245).value, 4u);
    EXPECT_EQ(sent.sendClass, 136u);
    EXPECT_EQ(sent.destinations, 1u);
    // Not copied: the command pointed at the frame's own block while it was sent.
    EXPECT_EQ(sent.frameBytes, frame->GetEncodedData().data.get());
    const auto bytes = sent.command.GetParam(1);
    ASSERT_EQ(bytes.length, 5u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.data.get(), bytes.data.get() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    // An empty frame is a voice command without the frame parameter.
    sender->Process(Encoded({}));
    ASSERT_EQ(socket->sent.size(), 2u);
    EXPECT_EQ(socket->sent[1].command.GetType(), 43);
    EXPECT_FALSE(socket->sent[1].command.HasParam(1));
    EXPECT_EQ(socket->sent[1].command.GetParamU32(245).value, 4u);
}

TEST_F(VoIPV1BCommandSenderTest, EveryFalseStatusEndsTheTalkAndOtherItemsSendNothing)
{
    // Two of the seven items are false statuses, and they account for both sends: the true status,
    // the reset, the end of stream, the raw PCM frame and the null give nothing. No encoded frame
    // comes first, so a false status sends its command even when no voice went out before it.
    const DataPtr items[] = {
        std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(true),
        std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(false),
        std::make_shared<MultimediaPipeline::ControlDataReset>(true),
        std::make_shared<MultimediaPipeline::ControlDataEndOfStream>(),
        AudioFrameMonoPCMInt16::Create(16000, 320),
        std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(false),
        nullptr,
    };
    for (const auto& item : items)
        sender->Process(item);
    ASSERT_EQ(socket->sent.size(), 2u);
    for (const auto& sent : socket->sent) {
        EXPECT_EQ(sent.command.GetType(), 54);
        EXPECT_EQ(sent.command.GetParamU32(245).value, 4u);
        EXPECT_EQ(sent.command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
        EXPECT_EQ(sent.sendClass, 136u);
    }
}

TEST_F(VoIPV1BCommandSenderTest, TheInitCommandGoesOutOnEveryRequestInTheVoiceClass)
{
    sender->InitConnection();
    // A second request is not swallowed as a repeat. Both go out with send class 192, while frames
    // and ends of talk use 136.
    sender->InitConnection();
    ASSERT_EQ(socket->sent.size(), 2u);
    for (const auto& sent : socket->sent) {
        EXPECT_EQ(sent.command.GetType(), 41);
        EXPECT_EQ(sent.sendClass, 192u);
    }

    bool called = false;
    const auto connection = sender->ConnectCommandSent([&](const BCommand&) { called = true; });
    // This frame does go out, so a connected handler would have had something to report. The
    // connection comes back unconnected instead, and the handler stays silent.
    sender->Process(Encoded({9}));
    EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(called);
}

TEST(VoIPV1BCommandSenderWithout, ASocketOrAnInitCommandSendsNothing)
{
    // With no socket there is nothing to look at afterwards: the check is that these three calls
    // return without a crash.
    VoIPV1BCommandSender noSocket(nullptr, std::make_shared<BCommand>(41, BCommand::ClassSession));
    noSocket.Process(Encoded({1}));
    noSocket.Process(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(false));
    noSocket.InitConnection();
    const auto socket = std::make_shared<RecordingSocket>();
    // Here a socket is present, so a command sent in spite of the null init command would show up
    // in its list.
    VoIPV1BCommandSender noInit(socket, nullptr);
    noInit.InitConnection();
    EXPECT_TRUE(socket->sent.empty());
}

// Counts what reaches one session's end of a format channel (on the pipe's strand).
struct CountingSink : MultimediaPipeline::ISinkFilter {
    void Process(const DataPtr& item) override
    {
        if (item && item->GetKind() == MultimediaPipeline::DataKind::EncodedFrame)
            ++frames;
    }
    void Reset() override {}
    // Atomic because the pipe's strand counts while the test's thread polls the value.
    std::atomic<int> frames{0};
};

class VoiceSenderFormatChannelTest : public ::testing::Test {
protected:
    VoiceSenderFormatChannelTest()
    {
        // Connected before a sink is added, so the list holds every change from the first. The
        // tests read it right after AddSink and RemoveSink without waiting, and so rely on the
        // signal being raised within those calls.
        channel.ConnectUsageChanged([this](bool used) { usage.push_back(used); });
    }
    // One 20 ms frame of a tone through the version's encoder into the channel's pipe.
    void Speak()
    {
        auto frame = AudioFrameMonoPCMInt16::Create(16000, 320);
        // A sawtooth from -9000 up to 31 * 600 - 9000 = 9600, well inside 16 bits. It repeats
        // every 32 samples, which is 500 Hz at 16000 samples a second, so 320 samples hold ten
        // whole periods.
        for (uint32_t i = 0; i < 320; ++i)
            frame->SampleData()[i] = int16_t((i % 32) * 600 - 9000);
        frame->SetFrameState(1);
        channel.GetInputFilter()->Process(frame);
    }

    std::shared_ptr<MultimediaPipeline::ThreadPool> pool = MultimediaPipeline::ThreadPool::Create(1, L"VoIP: Sender: ");
    std::shared_ptr<MultimediaPipeline::PipelineFactory> factory =
        std::make_shared<MultimediaPipeline::PipelineFactory>(pool, true);
    // Built from the factory, which is built from the pool, so the three must keep this order.
    VoiceSenderFormatChannel channel{VoIP_V3, AudioFrameMonoPCMInt16::MonoType(16000, 320), factory};
    std::vector<bool> usage;
};

TEST_F(VoiceSenderFormatChannelTest, ASinkAddedTwiceIsFedOnceAndLeavesWithOneRemoval)
{
    ASSERT_TRUE(channel.GetInputFilter());
    ASSERT_TRUE(channel.GetInitCommand());
    EXPECT_EQ(channel.GetInitCommand()->GetType(), 84);
    const auto sink = std::make_shared<CountingSink>();
    channel.AddSink(sink);
    channel.AddSink(sink);
    // The second add of the same sink neither signals again nor counts: one true, one sink. A
    // single removal then brings the count to 0, since adds are not tallied per sink.
    EXPECT_EQ(usage, std::vector<bool>{true});
    EXPECT_EQ(channel.GetSinkCount(), 1u);
    Speak();
    EXPECT_TRUE(rdtest::Eventually([&] { return sink->frames == 1; }));
    channel.RemoveSink(sink);
    EXPECT_EQ(usage, (std::vector<bool>{true, false}));
    EXPECT_EQ(channel.GetSinkCount(), 0u);
}

TEST_F(VoiceSenderFormatChannelTest, TheChannelIsInUseUntilItsLastSinkLeaves)
{
    const auto first = std::make_shared<CountingSink>();
    const auto second = std::make_shared<CountingSink>();
    channel.AddSink(first);
    channel.AddSink(second);
    Speak();
    EXPECT_TRUE(rdtest::Eventually([&] { return first->frames == 1 && second->frames == 1; }));
    channel.RemoveSink(first);
    // The second sink is still there, so no false has been signalled yet.
    EXPECT_EQ(usage, std::vector<bool>{true});
    // A sink that was never added changes nothing.
    channel.RemoveSink(std::make_shared<CountingSink>());
    EXPECT_EQ(usage, std::vector<bool>{true});
    channel.RemoveSink(second);
    EXPECT_EQ(usage, (std::vector<bool>{true, false}));
}

// A session joining on one thread while it leaves on another: the pipe feeds the sink exactly when
// the channel counts it, or a session that left would go on getting the voice.
TEST_F(VoiceSenderFormatChannelTest, ASinkAddedAndRemovedAtOnceIsFedExactlyWhenCounted)
{
    VoiceSenderFormatChannel racing{VoIP_V3, AudioFrameMonoPCMInt16::MonoType(16000, 320), factory};
    const auto witness = std::make_shared<CountingSink>();
    // Stays in the channel for all rounds. Its frame count tells when a round's frame has come
    // through, and it makes the sink count 1 without the round's own sink and 2 with it.
    racing.AddSink(witness);
    int mismatches = 0;
    for (int round = 0; round < 400 && mismatches == 0; ++round) {
        const auto sink = std::make_shared<CountingSink>();
        // Lets both threads go at the same moment, so that the add and the removal overlap as
        // often as possible.
        std::barrier start(2);
        std::thread joining([&] {
            start.arrive_and_wait();
            racing.AddSink(sink);
        });
        start.arrive_and_wait();
        // Either order is a valid outcome. If the removal comes first it finds nothing and the
        // sink stays, giving a count of 2; if it comes second the count is 1. The test only asks
        // that the feeding agrees with the count.
        racing.RemoveSink(sink);
        // Both calls must be over before the count is read. It also lets the ASSERT below leave
        // the test early, as destroying a thread that is still joinable would end the program.
        joining.join();
        const bool counted = racing.GetSinkCount() == 2;
        auto frame = AudioFrameMonoPCMInt16::Create(16000, 320);
        for (uint32_t i = 0; i < 320; ++i)
            frame->SampleData()[i] = int16_t((i % 32) * 600 - 9000);
        frame->SetFrameState(1);
        racing.GetInputFilter()->Process(frame);
        // One frame is sent per round, so round 0 waits for 1 and round 399 for 400.
        ASSERT_TRUE(rdtest::Eventually([&] { return witness->frames == round + 1; }));
        // The witness and the sink are fed in one go on the pipe's strand.
        if ((sink->frames == 1) != counted)
            ++mismatches;
        // Whichever call won, the next round starts with the witness alone. If the sink has
        // already left, this changes nothing.
        racing.RemoveSink(sink);
    }
    EXPECT_EQ(mismatches, 0);
}

// What a sink got, in order: sender statuses as +1 and -1, encoded frames as 0.
struct OutlineSink : MultimediaPipeline::ISinkFilter {
    // A null item fails the first test, and the dynamic_cast of its null pointer gives null, so it
    // leaves no mark. Items of other kinds are passed over too.
    void Process(const DataPtr& item) override
    {
        std::lock_guard lock(mutex);
        if (item && item->GetKind() == MultimediaPipeline::DataKind::EncodedFrame)
            outline.push_back(0);
        else if (const auto* status = dynamic_cast<const MultimediaPipeline::ControlDataSenderStatus*>(item.get()))
            outline.push_back(status->GetStatus() ? 1 : -1);
    }
    void Reset() override {}
    // Hands out a copy made under the lock, so the test can compare it while the strand goes on
    // adding.
    std::vector<int> Outline()
    {
        std::lock_guard lock(mutex);
        return outline;
    }
    std::mutex mutex;
    std::vector<int> outline;
};

// A session that joins while the voice is in a talk hears of the talk before its first frame, so
// that the talk's end reaches it too; one that joins between talks hears nothing of the last.
TEST_F(VoiceSenderFormatChannelTest, ASinkAddedDuringATalkIsToldOfItBeforeItsFirstFrame)
{
    const auto early = std::make_shared<OutlineSink>();
    channel.AddSink(early);
    channel.GetInputFilter()->Process(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(true));
    Speak();
    // The start and the first frame must be through before the second sink joins. Otherwise it
    // might get them as ordinary items, and the test would not show that a late sink is told of
    // the talk.
    ASSERT_TRUE(rdtest::Eventually([&] { return early->Outline().size() == 2; }));
    const auto joining = std::make_shared<OutlineSink>();
    channel.AddSink(joining);
    Speak();
    channel.GetInputFilter()->Process(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(false));
    ASSERT_TRUE(rdtest::Eventually([&] { return joining->Outline().size() == 3 && early->Outline().size() == 4; }))
        << joining->Outline().size();
    // The leading 1 can only have been given to this sink on joining, because the status itself
    // had passed before. The first frame is absent: only the one spoken after joining is here.
    EXPECT_EQ(joining->Outline(), (std::vector<int>{1, 0, -1}));
    // The sink that was there hears the talk's start once.
    EXPECT_EQ(early->Outline(), (std::vector<int>{1, 0, 0, -1}));

    const auto between = std::make_shared<OutlineSink>();
    channel.AddSink(between);
    // Spoken without a new true status. The frame still arrives, and a lone 0 shows that neither
    // the start nor the end of the finished talk was repeated.
    Speak();
    ASSERT_TRUE(rdtest::Eventually([&] { return between->Outline().size() == 1; }));
    EXPECT_EQ(between->Outline(), std::vector<int>{0});
}

} // namespace voicesendpathtest
