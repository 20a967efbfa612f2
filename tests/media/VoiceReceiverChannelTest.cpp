// The voice receiver channel with recording stand-ins of its command receiver and pipeline.
#include "core/BCommand.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/voip/VoiceReceiverChannel.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdmultimedia::VoiceReceiverChannel;
using testing::ElementsAre;

// Its signals call their slots synchronously, so whatever the channel does on an initialisation is
// finished when ProcessCommand returns, and the tests can check it without waiting.
struct RecordingReceiver : rdmultimedia::IVoIPBCommandReceiver {
    // The tracking pointer is ignored: a slot stays connected until its connection is cut or the
    // signal is destroyed.
    boost::signals2::connection ConnectInit(const InitSlot& slot, const std::weak_ptr<void>&) override
    {
        return init.connect(slot);
    }
    boost::signals2::connection ConnectIntNotification(const IntSlot& slot) override { return notify.connect(slot); }
    // An initialisation is its first parameter's frame length with version 2; anything else is
    // handed on.
    bool ProcessCommand(const std::shared_ptr<BCommand>& command) override
    {
        // Recorded before the signal is raised, so a command is listed even when nobody listens to
        // init any more.
        commands.push_back(command->GetType());
        if (command->GetType() == 84)
            init(command, 2, command->GetParamU32(2).value);
        return true;
    }
    void SetStatusStreamIsUsed(bool used) override { usedFlags.push_back(used); }
    // Both flags are true so that an answer from a living receiver differs from the {false, false}
    // expected once it is gone.
    MultimediaPipeline::DataStreamInfo GetDataStreamInfo() const override { return {true, true}; }
    void SetOutput(const std::shared_ptr<MultimediaPipeline::PipeInputPort>& port) override { output = port; }
    void SetLogPrefix(const std::wstring& prefix, const std::wstring&) override { prefixes.push_back(prefix); }

    boost::signals2::signal<void(const std::shared_ptr<BCommand>&, int, unsigned long)> init;
    boost::signals2::signal<void(int)> notify;
    std::vector<int> commands;
    std::vector<bool> usedFlags;
    // Stays null until the channel connects a pipeline, which is how a test sees that an unbuilt
    // one was left out.
    std::shared_ptr<MultimediaPipeline::PipeInputPort> output;
    std::vector<std::wstring> prefixes;
};

// Codec 6 counts as built and any other codec as refused, so a test picks the outcome through the
// first parameter of its initialisation.
struct RecordingPipeline : rdmultimedia::IVoiceReceiverChannelPipeline {
    RecordingPipeline(uint32_t codec, unsigned long frameMs) : codec(codec), frameMs(frameMs) {}
    bool IsBuilt() const override { return codec == 6; }
    // Codec and length must both match: a pipeline made for 6 and 20 ms fits a second Init(6, 20)
    // but not Init(6, 40).
    bool Fits(const std::shared_ptr<BCommand>& command, unsigned long ms) const override
    {
        return command->GetParamU32(1).value == codec && ms == frameMs;
    }
    std::shared_ptr<MultimediaPipeline::PipeInputPort> GetInputPort() const override { return port; }
    void SetName(const std::wstring& text) override { name = text; }
    void SetLogPrefix(const std::wstring& prefix, const std::wstring&) override { logPrefix = prefix; }
    // Kept so that a test can call the query itself, even after the channel has been destroyed.
    void SetDataStreamInfoQuery(DataStreamInfoQuery q) override { query = std::move(q); }

    uint32_t codec;
    unsigned long frameMs;
    // The port discards its data; the tests only compare its address with the receiver's output.
    std::shared_ptr<MultimediaPipeline::PipeInputPort> port =
        std::make_shared<MultimediaPipeline::PipeInputPort>([](const MultimediaPipeline::DataPtr&) {});
    std::wstring name;
    std::wstring logPrefix;
    DataStreamInfoQuery query;
};

// Parameter 1 is read by the pipeline as its codec, and parameter 2 comes back from the receiver
// as the frame length, so both must stay in step with the two recording types.
std::shared_ptr<BCommand> Init(uint32_t codec, uint32_t frameMs)
{
    auto command = std::make_shared<BCommand>(84);
    command->SetParamU32(1, codec);
    command->SetParamU32(2, frameMs);
    return command;
}

// Builds a channel whose receiver, pipelines and description come from the test, so that its
// decisions can be observed without decoding any audio.
class VoiceReceiverChannelTest : public ::testing::Test {
protected:
    VoiceReceiverChannelTest()
    {
        rdmultimedia::VoiceReceiverChannelParts parts;
        parts.makeReceiver = [this](const ParticipantIdentifier&, int32_t, const std::wstring&) { return receiver; };
        parts.makePipeline = [this](const std::shared_ptr<BCommand>& command, unsigned long frameMs, const auto&,
                                    const auto&, const auto&, const std::wstring&) {
            // Replaced pipelines stay in the list too, so its size counts how often the channel
            // has built one.
            pipelines.push_back(std::make_shared<RecordingPipeline>(command->GetParamU32(1).value, frameMs));
            return pipelines.back();
        };
        parts.describe = [](int32_t, const ParticipantIdentifier&) { return std::wstring(L"\"Ann\" 7:2"); };
        rdmultimedia::DataTypeAudioFramePCM output;
        output.SetSampleRate(16000);
        output.SetFrameDuration(20);
        channel = VoiceReceiverChannel::Create(partner, 7, output, nullptr, nullptr, L"S", std::move(parts));
        channel->ConnectReady([this](const ParticipantIdentifier& who) { ready.push_back(who); });
    }

    // Declared first, so it captures from before the channel is created until after the channel is
    // destroyed.
    rdtest::LogCapture log{0};
    const ParticipantIdentifier partner{7, 2};
    std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();
    std::vector<std::shared_ptr<RecordingPipeline>> pipelines;
    std::shared_ptr<VoiceReceiverChannel> channel;
    std::vector<ParticipantIdentifier> ready;
};

TEST_F(VoiceReceiverChannelTest, TheFirstInitialisationBuildsAndConnectsThePipelineBeforeTheCallReturns)
{
    EXPECT_EQ(channel->GetPipeline(), nullptr);
    // The receiver raises init inside this call, with 20 as the frame length taken from parameter
    // 2.
    channel->HandleCommand(Init(6, 20));
    ASSERT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(channel->GetPipeline(), pipelines[0]);
    EXPECT_THAT(ready, ElementsAre(partner));
    EXPECT_EQ(receiver->output, pipelines[0]->port);
    EXPECT_EQ(pipelines[0]->name, L"S - 7:2");
    // The receiver reports version 2, which the channel writes as V3.
    EXPECT_EQ(channel->GetLogPrefix(), L"SVoIP: Receiver: Participant channel \"Ann\" 7:2 (V3): ");
    // The query ends at the receiver's GetDataStreamInfo, whose two true flags come back through
    // the pipeline.
    EXPECT_EQ(pipelines[0]->query(), (MultimediaPipeline::DataStreamInfo{true, true}));
    const std::string text = log.Text();
    // The first line is written under the prefix without a version, the second under the one that
    // GetLogPrefix returns afterwards; they also differ in the space after S.
    EXPECT_THAT(text, testing::HasSubstr("S VoIP: Receiver: Participant channel \"Ann\" 7:2: Initialize to version V3"));
    EXPECT_THAT(text, testing::HasSubstr("SVoIP: Receiver: Participant channel \"Ann\" 7:2 (V3): Initialized"));
}

TEST_F(VoiceReceiverChannelTest, ARepeatedInitialisationChangesNothingAndADifferentOneRebuildsOnce)
{
    channel->HandleCommand(Init(6, 20));
    channel->HandleCommand(Init(6, 20));
    EXPECT_EQ(pipelines.size(), 1u);
    // The same codec with another length no longer fits, so a second pipeline is made and ready is
    // raised again.
    channel->HandleCommand(Init(6, 40));
    EXPECT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(ready.size(), 2u);
    channel->HandleCommand(Init(6, 60)); // no longer listening
    EXPECT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(channel->GetPipeline(), pipelines[1]);
}

// Codec 2 makes IsBuilt false. The pipeline is still returned by GetPipeline, so holding one does
// not mean that it can play; neither the ready signal nor the receiver's output is set.
TEST_F(VoiceReceiverChannelTest, APipelineThatWasNotBuiltIsKeptButNotConnected)
{
    channel->HandleCommand(Init(2, 20));
    ASSERT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(channel->GetPipeline(), pipelines[0]);
    EXPECT_TRUE(ready.empty());
    EXPECT_EQ(receiver->output, nullptr);
}

TEST_F(VoiceReceiverChannelTest, StreamUseAndCommandsReachTheReceiverAndDisconnectStopsListening)
{
    channel->SetStatusStreamIsUsed(true);
    channel->SetStatusStreamIsUsed(false);
    EXPECT_THAT(receiver->usedFlags, ElementsAre(true, false));
    // The zero belongs to the second call, the one that passes false.
    EXPECT_THAT(log.Text(), testing::HasSubstr("SetStatusStreamIsUsed 0"));
    int notified = 0;
    channel->ConnectStreamObserver([&](int value) { notified = value; });
    receiver->notify(5);
    EXPECT_EQ(notified, 5);
    channel->Disconnect();
    // Disconnect cuts the init connection only on the listening side: the command is still handed
    // to the receiver, which records 84, but no pipeline results.
    channel->HandleCommand(Init(6, 20));
    EXPECT_TRUE(pipelines.empty());
    EXPECT_THAT(receiver->commands, ElementsAre(84));
}

TEST_F(VoiceReceiverChannelTest, TheStreamQueryAnswersNothingOnceTheReceiverIsGone)
{
    channel->HandleCommand(Init(6, 20));
    // Copied out so that it can be called after the channel is gone.
    const auto query = pipelines[0]->query;
    channel.reset();
    // The fixture holds its own reference, so the receiver dies only when this one is released as
    // well. A query that owned the receiver would keep it alive and still answer {true, true}.
    receiver.reset();
    EXPECT_EQ(query(), (MultimediaPipeline::DataStreamInfo{false, false}));
}

// The description holds the partner's display name: line breaks and direction marks in it must
// not forge or turn log lines.
TEST(VoiceReceiverChannelLogTest, ThePartnersNameIsCleanedBeforeALogLineHoldsIt)
{
    // Declared before the channel, so it is still capturing when the channel is destroyed.
    rdtest::LogCapture log(0);
    const auto receiver = std::make_shared<RecordingReceiver>();
    rdmultimedia::VoiceReceiverChannelParts parts;
    parts.makeReceiver = [&](const ParticipantIdentifier&, int32_t, const std::wstring&) { return receiver; };
    parts.makePipeline = [](const std::shared_ptr<BCommand>& command, unsigned long frameMs, const auto&, const auto&,
                            const auto&, const std::wstring&) {
        return std::make_shared<RecordingPipeline>(command->GetParamU32(1).value, frameMs);
    };
    // The name holds a line feed, the right-to-left override U+202E and a carriage return. The hex
    // escape ends at the backslash that follows it; a hex digit there would be read as part of the
    // character.
    parts.describe = [](int32_t, const ParticipantIdentifier&) {
        return std::wstring(L"\"An\nERROR forged\x202e\r\" 7:2");
    };
    const auto channel = VoiceReceiverChannel::Create({7, 2}, 7, {}, nullptr, nullptr, L"S", std::move(parts));
    channel->HandleCommand(Init(6, 20));
    // The three characters are removed, not replaced by a space, so "An" and "ERROR" join up.
    EXPECT_EQ(channel->GetLogPrefix(), L"SVoIP: Receiver: Participant channel \"AnERROR forged\" 7:2 (V3): ");
    EXPECT_THAT(log.Text(), testing::HasSubstr("Participant channel \"AnERROR forged\" 7:2: Initialize to version V3"));
    // Guards the whole log: no line may begin with the text that followed the line feed in the
    // name.
    EXPECT_THAT(log.Text(), testing::Not(testing::HasSubstr("\nERROR forged")));
}

} // namespace
