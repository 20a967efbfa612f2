// The voice receiver: its threads, its channels per session and participant, the mixer, the
// splitter and merger of mono frames, and playback status and volume going out.
#include "media/AudioTestRig.h"
#include "media/CMediaManager.h"
#include "media/VoiceReceiveRig.h"
#include "media/VoiceReceiver.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/CAudioDriver.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/AudioFrameMonoPCMSplitter.h"
#include "media/voip/AudioFramePCMInt16Merger.h"
#include "media/voip/AudioMixerProcessor.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/JitterBufferB.h"
#include "media/pipeline/AudioJitterBufferFilter.h"
#include "media/voip/VoiceReceiverChannel.h"
#include "media/voip/VoiceReceiverChannelPipeline.h"
#include "media/voip/VoiceReceiverImplementation.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/EventType.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "ui/kit/CMainThreadCall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>

namespace {

using MultimediaPipeline::DataPtr;
using MultimediaPipeline::FusionData;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdmultimedia::AudioFrameMonoPCMInt16;
using rdmultimedia::VoiceReceiver;
using rdmultimedia::VoiceReceiverImplementation;
using rdtest::PseudoSocketPair;
using testing::ElementsAre;
using testing::Pair;
using testing::UnorderedElementsAre;
using Side = PseudoSocketPair::Side;

std::shared_ptr<AudioFrameMonoPCMInt16> Ramp(uint32_t samples, int16_t from = 0, int32_t state = 1)
{
    auto frame = AudioFrameMonoPCMInt16::Create(16000, samples);
    std::iota(frame->SampleData(), frame->SampleData() + samples, from);
    frame->SetFrameState(state);
    return frame;
}

std::vector<int16_t> SamplesOf(const DataPtr& item)
{
    const auto& frame = static_cast<const AudioFrameMonoPCMInt16&>(*item);
    return {frame.SampleData(), frame.SampleData() + frame.GetSampleCount()};
}

TEST(VoiceReceiverThreads, TheReceiverRunsOnUpToFourThreads)
{
    for (const auto& [hardware, threads] : {std::pair{0u, 1u}, {1u, 1u}, {2u, 2u}, {3u, 3u}, {8u, 4u}})
        EXPECT_EQ(VoiceReceiver::ThreadCountFor(hardware), threads) << hardware;
    // Disabled, so that no start-up job is left running on the pool while the program ends.
    VoiceReceiver::Options options;
    options.hardwareThreads = 8;
    options.enabled = false;
    EXPECT_EQ(VoiceReceiver::Create(options)->GetThreadCount(), 4u);
}

// Splits cut a long frame into frames of equal length in time order; merges join frames end to
// end and fill what is missing with silence; both leave other items alone.
TEST(MonoFrameSplitterAndMerger, FramesAreCutAndJoinedInTimeOrder)
{
    rdmultimedia::AudioFrameMonoPCMSplitter splitter;
    struct Case {
        uint32_t samples;
        int parts;
        std::vector<uint32_t> starts; // the first sample of each part
        uint32_t length;
    };
    for (const Case& c : {Case{960, 3, {0, 320, 640}, 320}, Case{960, 2, {0, 480}, 480}, Case{960, 1, {0}, 960},
                          Case{1000, 3, {0, 333, 666}, 333}, Case{960, 0, {}, 0}}) {
        const auto fused = splitter.Split(Ramp(c.samples), c.parts);
        ASSERT_EQ(fused->GetItems().size(), c.starts.size()) << c.samples << "/" << c.parts;
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const std::vector<int16_t> part = SamplesOf(fused->GetItems()[i]);
            ASSERT_EQ(part.size(), c.length);
            EXPECT_EQ(part.front(), int16_t(c.starts[i]));
            EXPECT_EQ(part.back(), int16_t(c.starts[i] + c.length - 1));
        }
    }
    // A lost frame's samples were never written: its parts are silence.
    const auto lost = splitter.Split(Ramp(640, 5, 2), 2);
    ASSERT_EQ(lost->GetItems().size(), 2u);
    EXPECT_EQ(SamplesOf(lost->GetItems()[1]), std::vector<int16_t>(320, 0));
    EXPECT_TRUE(splitter.Split(std::make_shared<MultimediaPipeline::ControlDataReset>(true), 2)->GetItems().empty());
    EXPECT_TRUE(splitter.CanSplit(6));
    EXPECT_FALSE(splitter.CanSplit(7));

    rdmultimedia::AudioFramePCMInt16Merger merger;
    auto two = std::make_shared<FusionData>(std::vector<DataPtr>{Ramp(320, 0), Ramp(320, 320)});
    two->SetSequenceNumber(9);
    const std::vector<int16_t> merged = SamplesOf(merger.Merge(two, 3));
    ASSERT_EQ(merged.size(), 960u);
    EXPECT_EQ(merged[639], 639);
    EXPECT_EQ(std::count(merged.begin() + 640, merged.end(), 0), 320);
    EXPECT_EQ(merger.Merge(two, 3)->GetSequenceNumber(), 9);
    // More than the room holds is cut off, never written past the frame.
    auto four = std::make_shared<FusionData>(std::vector<DataPtr>{Ramp(320), Ramp(320), Ramp(320), Ramp(640)});
    EXPECT_EQ(SamplesOf(merger.Merge(four, 2)).size(), 640u);
    EXPECT_TRUE(SamplesOf(merger.Merge(std::make_shared<FusionData>(), 3)).empty());
    EXPECT_FALSE(merger.CanMerge(7));
}

// The mixer adds each frame for its own samples and saturates: a clip, never a sign flip.
TEST(AudioMixerProcessor, FramesAreSummedInTheFirstFramesFormatWithSaturation)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    rdmultimedia::AudioMixerProcessor mixer;
    auto loud = [](int16_t value, uint32_t samples = 4) {
        auto frame = AudioFrameMonoPCMInt16::Create(16000, samples);
        std::fill(frame->SampleData(), frame->SampleData() + samples, value);
        frame->SetFrameState(1);
        return frame;
    };
    struct Case {
        const char* name;
        std::vector<DataPtr> parts;
        std::vector<int16_t> mixed;
    };
    std::vector<int16_t> sum320(320);
    for (int i = 0; i < 320; ++i)
        sum320[size_t(i)] = int16_t(3 * i + 30);
    const std::vector<Case> cases = {
        {"one item is a copy", {Ramp(4, -2)}, {-2, -1, 0, 1}},
        {"sum", {loud(100), loud(-30)}, {70, 70, 70, 70}},
        {"up clips", {loud(30000), loud(10000)}, {32767, 32767, 32767, 32767}},
        {"down clips", {loud(-30000), loud(-30000)}, {-32768, -32768, -32768, -32768}},
        {"each addition clips", {loud(30000), loud(10000), loud(-20000)}, {12767, 12767, 12767, 12767}},
        {"three of 320", {Ramp(320, 0), Ramp(320, 10), Ramp(320, 20)}, sum320},
        {"a short item adds its own samples only", {loud(1), Ramp(2, 10)}, {11, 12, 1, 1}},
        {"a long item adds the first's count", {loud(1), Ramp(8, 10)}, {11, 12, 13, 14}},
        {"control items add nothing", {loud(5), std::make_shared<MultimediaPipeline::ControlDataEndOfStream>(), loud(1)},
         {6, 6, 6, 6}},
    };
    for (const Case& c : cases) {
        auto fused = std::make_shared<FusionData>(c.parts);
        fused->SetTimestamp(123456789);
        fused->SetSequenceNumber(42);
        const DataPtr out = mixer.Process(fused);
        ASSERT_NE(out, nullptr) << c.name;
        ASSERT_EQ(out->GetKind(), AudioFrameMonoPCMInt16::kKind) << c.name;
        EXPECT_NE(out, c.parts.front()) << c.name;
        EXPECT_EQ(out->GetFrameState(), 1) << c.name;
        EXPECT_EQ(out->GetTimestamp(), 123456789) << c.name;
        EXPECT_EQ(out->GetSequenceNumber(), 42) << c.name;
        EXPECT_EQ(SamplesOf(out), c.mixed) << c.name;
    }
    // A stereo first item makes a stereo frame.
    rdmultimedia::DataTypeAudioFramePCM stereoType;
    stereoType.SetSamplesPerFrameAndSampleRate(4, 48000);
    stereoType.SetChannels(2);
    stereoType.SetBytesPerSample(2);
    auto stereo = rdmultimedia::AudioFramePCMInt16::Create(stereoType);
    std::fill(stereo->SampleData(), stereo->SampleData() + stereo->GetSampleCount(), int16_t(3));
    const DataPtr mixedStereo = mixer.Process(std::make_shared<FusionData>(std::vector<DataPtr>{stereo, loud(2, 4)}));
    ASSERT_EQ(mixedStereo->GetKind(), rdmultimedia::AudioFramePCMInt16::kKind);
    const auto& out = static_cast<const rdmultimedia::AudioFramePCMInt16&>(*mixedStereo);
    ASSERT_EQ(out.GetSampleCount(), 8u);
    EXPECT_EQ(std::vector<int16_t>(out.SampleData(), out.SampleData() + 8), (std::vector<int16_t>{5, 5, 5, 5, 3, 3, 3, 3}));
    // A first item without samples: the fused item goes on as it is; an empty one gives nothing
    // and a line; anything else passes.
    const auto withEmptyFirst = std::make_shared<FusionData>(std::vector<DataPtr>{Ramp(0), loud(9)});
    EXPECT_EQ(mixer.Process(withEmptyFirst), withEmptyFirst);
    EXPECT_EQ(mixer.Process(std::make_shared<FusionData>()), nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VoIP: Audio mixer received empty fusion data"), 1);
    const DataPtr end = std::make_shared<MultimediaPipeline::ControlDataEndOfStream>();
    EXPECT_EQ(mixer.Process(end), end);
}

// A stand-in command receiver that counts what reaches it.
struct CountingReceiver : rdmultimedia::IVoIPBCommandReceiver {
    boost::signals2::connection ConnectInit(const InitSlot&, const std::weak_ptr<void>&) override { return {}; }
    boost::signals2::connection ConnectIntNotification(const IntSlot&) override { return {}; }
    bool ProcessCommand(const std::shared_ptr<BCommand>&) override
    {
        ++commands;
        return true;
    }
    void SetStatusStreamIsUsed(bool used) override { this->used = used; }
    MultimediaPipeline::DataStreamInfo GetDataStreamInfo() const override { return {}; }
    void SetOutput(const std::shared_ptr<MultimediaPipeline::PipeInputPort>&) override {}
    void SetLogPrefix(const std::wstring&, const std::wstring&) override {}
    int commands = 0;
    bool used = false;
};

class VoiceReceiverChannelsTest : public rdtest::AudioTestRig {
protected:
    VoiceReceiverImplementation::Options Options(bool counting)
    {
        VoiceReceiverImplementation::Options options;
        options.finder = rig.finder;
        if (counting)
            options.parts.makeReceiver = [this](const ParticipantIdentifier& who, int32_t session, const std::wstring&) {
                auto receiver = std::make_shared<CountingReceiver>();
                receivers[{uint32_t(session), who}] = receiver;
                return receiver;
            };
        return options;
    }
    std::shared_ptr<VoiceReceiverImplementation> Make(bool counting)
    {
        return VoiceReceiverImplementation::Create(factory, Options(counting));
    }
    std::shared_ptr<BCommand> From(Side side, uint8_t type = 85)
    {
        auto command = std::make_shared<BCommand>(type);
        command->SetParticipantId(rig.Participant(side));
        return command;
    }

    rdtest::VoiceReceiveRig rig;
    std::shared_ptr<MultimediaPipeline::PipelineFactory> factory = std::make_shared<MultimediaPipeline::PipelineFactory>(
        MultimediaPipeline::ThreadPool::Create(2, L"VoIP: Receiver: "), true);
    std::map<VoiceReceiverImplementation::Key, std::shared_ptr<CountingReceiver>> receivers;
};

// A partner may put any participant into a command: it reaches a channel only when that
// participant belongs to the session that delivered the command.
TEST_F(VoiceReceiverChannelsTest, CommandsReachOnlyTheChannelOfTheirSessionsParticipant)
{
    const auto receiver = Make(true);
    // B's session has the partners A and C, C's session A and B.
    const uint32_t withB = rig.Session(Side::B), withC = rig.Session(Side::C);
    receiver->AddParticipant(rig.Participant(Side::A), withB);
    receiver->AddParticipant(rig.Participant(Side::A), withB);
    receiver->AddParticipant(rig.Participant(Side::B), withC);
    receiver->AddParticipant(rig.Participant(Side::C), withC); // C's own participant
    EXPECT_EQ(receiver->GetChannelCount(), 2u);
    receiver->ProcessCommand(From(Side::A), withC); // C's session naming A
    receiver->ProcessCommand(From(Side::B), withB); // B's session naming B
    receiver->ProcessCommand(From(Side::C), withB); // nobody's channel
    EXPECT_EQ(receivers.at({withB, rig.Participant(Side::A)})->commands, 0);
    EXPECT_EQ(receivers.at({withC, rig.Participant(Side::B)})->commands, 0);
    receiver->ProcessCommand(From(Side::A), withB);
    EXPECT_EQ(receivers.at({withB, rig.Participant(Side::A)})->commands, 1);
    // A command that names its session must name the one that delivered it.
    auto named = From(Side::A);
    named->SetParamU32(BCommand::ParamSessionId, withC);
    receiver->ProcessCommand(named, withB);
    EXPECT_EQ(receivers.at({withB, rig.Participant(Side::A)})->commands, 1);
    named->SetParamU32(BCommand::ParamSessionId, withB);
    receiver->ProcessCommand(named, withB);
    EXPECT_EQ(receivers.at({withB, rig.Participant(Side::A)})->commands, 2);
    EXPECT_GE(LinesWith("dropped: no channel of that session's participant").size(), 1u);
    EXPECT_LE(LinesWith("dropped: no channel of that session's participant").size(), 6u);
    receiver->RemoveParticipant(rig.Participant(Side::A), withB);
    receiver->ProcessCommand(From(Side::A), withB);
    EXPECT_EQ(receivers.at({withB, rig.Participant(Side::A)})->commands, 2);
    EXPECT_THAT(receiver->GetChannelKeys(), ElementsAre(Pair(withC, rig.Participant(Side::B))));
}

// Two sessions of 600 listed participants each: the receiver takes as many as one session's
// participant manager can hold, across all sessions, and refuses the rest with a limited line.
TEST_F(VoiceReceiverChannelsTest, TheReceiverTakesAsManyParticipantsAsASessionHoldsAndNoMore)
{
    const auto receiver = Make(true);
    const uint32_t most = uint32_t(VoiceReceiverImplementation::kMaxChannels);
    EXPECT_EQ(most, 1024u);
    constexpr uint32_t kEach = 600;
    for (const Side side : {Side::A, Side::B})
        for (uint32_t i = 1; i <= kEach; ++i)
            rig.pair[side].manager->AddParticipant(*rdtest::meeting::Participant(ParticipantIdentifier(i, 7), 0, L"P"));
    receiver->AddParticipant(ParticipantIdentifier(99999, 7), rig.Session(Side::A)); // not listed
    EXPECT_EQ(receiver->GetChannelCount(), 0u);
    for (const Side side : {Side::A, Side::B})
        for (uint32_t i = 1; i <= kEach; ++i)
            receiver->AddParticipant(ParticipantIdentifier(i, 7), rig.Session(side));
    EXPECT_EQ(receiver->GetChannelCount(), most);
    const uint32_t firstRefused = most - kEach + 1;
    EXPECT_EQ(receiver->FindChannel(rig.Session(Side::B), ParticipantIdentifier(firstRefused, 7)), nullptr);
    // The partners decide how many join: the line is limited.
    const std::size_t lines = LinesWith("the mixer takes 1024 participants").size();
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 6u);
    receiver->RemoveParticipant(ParticipantIdentifier(1, 7), rig.Session(Side::A));
    receiver->AddParticipant(ParticipantIdentifier(firstRefused, 7), rig.Session(Side::B));
    EXPECT_NE(receiver->FindChannel(rig.Session(Side::B), ParticipantIdentifier(firstRefused, 7)), nullptr);

    // A session that ends raises no removal for its participants: its channels must not keep
    // the receiver full for the sessions that follow.
    rig.sessions->erase(rig.Session(Side::A));
    receiver->AddParticipant(rig.Participant(Side::A), rig.Session(Side::C));
    EXPECT_NE(receiver->FindChannel(rig.Session(Side::C), rig.Participant(Side::A)), nullptr);
    for (const auto& key : receiver->GetChannelKeys())
        EXPECT_NE(key.first, rig.Session(Side::A));
}

// The session core's events make and remove channels through the front object's strand; its own
// participant never gets one.
TEST_F(VoiceReceiverChannelsTest, ParticipantEventsMakeAndRemoveChannelsPerSession)
{
    VoiceReceiver::Options options;
    options.synchronousPipeline = true;
    options.implementation = Options(true);
    const auto receiver = VoiceReceiver::Create(options);
    auto raise = [&](rdshared::eEventType type, Side session, Side participant) {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, int32_t(rig.Session(session)));
        properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(rig.Participant(participant).ToUInt64()));
        rdshared::CEventHub::GetInstance()->RaiseEvent(type, properties);
    };
    auto keys = [&] {
        std::promise<std::vector<VoiceReceiverImplementation::Key>> done;
        receiver->Inspect([&](const auto& implementation) { done.set_value(implementation->GetChannelKeys()); });
        return done.get_future().get();
    };
    keys(); // the registration is the receiver's first task
    raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Side::A, Side::C);
    raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Side::A, Side::C);
    raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Side::C, Side::A);
    raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Side::B, Side::B); // B's own session and participant
    raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Side::B, Side::A);
    EXPECT_THAT(keys(), ElementsAre(Pair(rig.Session(Side::A), rig.Participant(Side::C)),
                                    Pair(rig.Session(Side::B), rig.Participant(Side::A)),
                                    Pair(rig.Session(Side::C), rig.Participant(Side::A))));
    raise(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, Side::A, Side::C);
    EXPECT_THAT(keys(), ElementsAre(Pair(rig.Session(Side::B), rig.Participant(Side::A)),
                                    Pair(rig.Session(Side::C), rig.Participant(Side::A))));
    // A synchronised session hands over every partner of its list, none twice: a controlling
    // session's list comes without an event for each participant.
    receiver->AddParticipantsOf(*rig.finder(rig.Session(Side::A)));
    receiver->AddParticipantsOf(*rig.finder(rig.Session(Side::B)));
    EXPECT_THAT(keys(), UnorderedElementsAre(Pair(rig.Session(Side::A), rig.Participant(Side::B)),
                                             Pair(rig.Session(Side::A), rig.Participant(Side::C)),
                                             Pair(rig.Session(Side::B), rig.Participant(Side::A)),
                                             Pair(rig.Session(Side::B), rig.Participant(Side::C)),
                                             Pair(rig.Session(Side::C), rig.Participant(Side::A))));
}

// The sessions read commands faster than a stalled strand takes them: what waits for it is
// bounded, and the rest is dropped with a limited line.
TEST_F(VoiceReceiverChannelsTest, CommandsWaitingForTheStrandAreBounded)
{
    VoiceReceiver::Options options;
    options.synchronousPipeline = true;
    options.implementation = Options(true);
    const auto receiver = VoiceReceiver::Create(options);
    receiver->AddParticipant(rig.Participant(Side::A), rig.Session(Side::B));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    receiver->Inspect([released](const auto&) { released.wait(); });
    const int sent = int(VoiceReceiver::kMaxWaitingCommands) + 3000;
    for (int i = 0; i < sent; ++i)
        receiver->ProcessCommand(From(Side::A), rig.Session(Side::B));
    release.set_value();
    std::promise<int> count;
    receiver->Inspect([&](const auto&) { count.set_value(receivers.at({rig.Session(Side::B), rig.Participant(Side::A)})->commands); });
    EXPECT_EQ(count.get_future().get(), int(VoiceReceiver::kMaxWaitingCommands));
    const std::size_t lines = LinesWith("commands wait for the receiver").size();
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 6u);
    // Once the strand has caught up, commands pass again.
    receiver->ProcessCommand(From(Side::A), rig.Session(Side::B));
    std::promise<int> after;
    receiver->Inspect([&](const auto&) { after.set_value(receivers.at({rig.Session(Side::B), rig.Participant(Side::A)})->commands); });
    EXPECT_EQ(after.get_future().get(), int(VoiceReceiver::kMaxWaitingCommands) + 1);
}

TEST_F(VoiceReceiverChannelsTest, ADisabledReceiverKeepsItsThreadsAndDoesNothing)
{
    VoiceReceiver::Options options;
    options.enabled = false;
    const auto receiver = VoiceReceiver::Create(options);
    EXPECT_FALSE(receiver->IsEnabled());
    receiver->AddParticipant(rig.Participant(Side::A), rig.Session(Side::A));
    receiver->SetPlaybackState(true);
    std::promise<bool> done;
    receiver->Inspect([&](const auto& implementation) { done.set_value(implementation == nullptr); });
    EXPECT_TRUE(done.get_future().get());
    EXPECT_EQ(LinesWith("VoIP: VoiceReceiver disabled by setting").size(), 1u);
    EXPECT_EQ(LinesWith("Set PlaybackState to 1").size(), 1u);
}

// Once the sink plays, the event hub hears 1061 and the media manager the volume; channels made
// while it plays ask for their partner's stream at once.
TEST_F(VoiceReceiverChannelsTest, PlayingRaisesTheReceiverEventAndTheVolumeGoesToTheMediaManager)
{
    struct Listener : rdshared::IEventHandler {
        void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>&) override
        {
            if (type == rdshared::EVENT_VOICE_RECEIVER_STATE)
                ++raised;
        }
        std::atomic<int> raised{0};
    };
    const auto listener = std::make_shared<Listener>();
    rdshared::CEventHub::GetInstance()->RegisterEvent(rdshared::EVENT_VOICE_RECEIVER_STATE, listener);
    const auto media = rdmultimedia::CMediaManager::GetInstance();
    std::atomic<int> volumeEvents{0};
    rdmultimedia::CMediaCallbackHandle handle(media);
    handle.SetCallback([&](const rdmultimedia::CallbackDescriptor& event) {
        if (event.type == rdmultimedia::CallbackDescriptor::kStatus)
            ++volumeEvents;
    });

    VoiceReceiver::Options options;
    options.implementation = Options(true);
    const auto receiver = VoiceReceiver::Create(options);
    std::vector<rdmultimedia::VoiceReceiverPlaybackStatus> statuses;
    std::mutex lock;
    receiver->ConnectPlaybackStatusObserver([&](rdmultimedia::VoiceReceiverPlaybackStatus status) {
        std::lock_guard guard(lock);
        statuses.push_back(status);
    });
    receiver->SetPlaybackActive(true);
    receiver->SetPlaybackState(true);
    EXPECT_TRUE(rdtest::Eventually([&] { return listener->raised.load() == 1; }));
    EXPECT_TRUE(rdtest::Eventually([&] { return volumeEvents.load() >= 1; }));
    receiver->AddParticipant(rig.Participant(Side::A), rig.Session(Side::B));
    std::promise<bool> used;
    receiver->Inspect([&](const auto&) { used.set_value(receivers.at({rig.Session(Side::B), rig.Participant(Side::A)})->used); });
    EXPECT_TRUE(used.get_future().get());
    std::lock_guard guard(lock);
    EXPECT_EQ(statuses.back(), rdmultimedia::VoiceReceiverPlaybackStatus::Playing);
    EXPECT_EQ(LinesWith("Switch actual playback status to 1").size(), 1u);
}

// The sink's reports become the playback status: each change is told once, to the observers
// there are and to one that comes later at once; status 3 marks every stream used, and a failed
// start marks them unused every time.
TEST_F(VoiceReceiverChannelsTest, SinkStatesBecomeThePlaybackStatusOnceEach)
{
    using Status = rdmultimedia::VoiceReceiverPlaybackStatus;
    using rdmultimedia::AudioSinkState;
    const auto receiver = Make(true);
    std::vector<Status> early, late;
    receiver->ConnectPlaybackStatusObserver([&](Status status) { early.push_back(status); });
    receiver->AddParticipant(rig.Participant(Side::A), rig.Session(Side::B));
    auto& a = *receivers.at({rig.Session(Side::B), rig.Participant(Side::A)});
    EXPECT_TRUE(early.empty()) << "nothing before the sink's first report";
    receiver->OnSinkState(AudioSinkState(0));
    receiver->OnSinkState(AudioSinkState(7));
    EXPECT_TRUE(early.empty());

    receiver->OnSinkState(AudioSinkState(2));
    receiver->AddParticipant(rig.Participant(Side::C), rig.Session(Side::B));
    auto& c = *receivers.at({rig.Session(Side::B), rig.Participant(Side::C)});
    EXPECT_FALSE(c.used) << "added while not playing";
    receiver->OnSinkState(AudioSinkState(3));
    receiver->OnSinkState(AudioSinkState(3));
    EXPECT_EQ(early, (std::vector<Status>{Status::Ready, Status::Playing}));
    EXPECT_TRUE(a.used);
    EXPECT_TRUE(c.used);
    // Marked unused by hand, a second add of a present participant marks it used again.
    a.used = false;
    receiver->AddParticipant(rig.Participant(Side::A), rig.Session(Side::B));
    EXPECT_TRUE(a.used);
    EXPECT_EQ(receiver->GetChannelCount(), 2u);

    receiver->ConnectPlaybackStatusObserver([&](Status status) { late.push_back(status); });
    EXPECT_EQ(late, (std::vector<Status>{Status::Playing}));
    EXPECT_EQ(early.size(), 3u) << "the observers already there hear the current status again";

    receiver->OnSinkState(AudioSinkState(1));
    EXPECT_FALSE(a.used);
    a.used = c.used = true;
    receiver->OnSinkState(AudioSinkState(1));
    EXPECT_FALSE(a.used);
    EXPECT_FALSE(c.used);
    EXPECT_EQ(late, (std::vector<Status>{Status::Playing, Status::Failed}));
    EXPECT_EQ(LinesWith("Switch actual playback status to 1").size(), 1u);
    EXPECT_EQ(LinesWith("Switch actual playback status to 0").size(), 2u);
}

TEST_F(VoiceReceiverChannelsTest, AnUnknownOutputDeviceIsNotPassedToTheSink)
{
    using rdmultimedia::AudioDeviceIdentifier;
    const auto receiver = Make(true);
    const auto& audio = *receiver->GetAudioPipeline();
    const auto before = audio.GetDevices();
    receiver->SetAudioDevices(AudioDeviceIdentifier("mic-1"), AudioDeviceIdentifier::UnknownDevice());
    EXPECT_EQ(audio.GetDevices(), before);
    receiver->SetAudioDevices(AudioDeviceIdentifier("mic-1"), AudioDeviceIdentifier::DefaultOutputDevice());
    EXPECT_EQ(audio.GetDevices(), std::make_pair(AudioDeviceIdentifier::DefaultOutputDevice(), AudioDeviceIdentifier("mic-1")));
    receiver->SetAudioDevices(AudioDeviceIdentifier::DefaultInputDevice(), AudioDeviceIdentifier("null-sink"));
    EXPECT_EQ(audio.GetDevices(), std::make_pair(AudioDeviceIdentifier("null-sink"), AudioDeviceIdentifier::DefaultInputDevice()));
}

// The receiver the sessions make (with make_shared) connects itself on its first operation; a
// device the driver announces right after it, while the strand has not yet run anything, is the
// one the sink opens on. Taken with no session to learn participants from, it listens all the same.
TEST_F(VoiceReceiverChannelsTest, ADeviceAnnouncedRightAfterTheFirstUseReachesTheSink)
{
    using rdmultimedia::AudioDeviceIdentifier;
    const auto driver = rdmultimedia::CAudioDriver::getInstance();
    const AudioDeviceIdentifier headphones("headphones"), microphone("microphone");
    const std::pair<const char*, std::function<void(VoiceReceiver&)>> firstUses[] = {
        {"playback state", [](VoiceReceiver& receiver) { receiver.SetPlaybackState(true); }},
        {"existing participants", [](VoiceReceiver& receiver) { receiver.AddExistingParticipants(); }},
    };
    for (const auto& [name, firstUse] : firstUses) {
        SCOPED_TRACE(name);
        VoiceReceiver::Options options;
        options.synchronousPipeline = true;
        options.implementation = Options(true);
        const auto receiver = std::make_shared<VoiceReceiver>(options);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        receiver->Inspect([released](const auto&) { released.wait(); });
        firstUse(*receiver);
        driver->SetAudioDevices(microphone, headphones, 1);
        release.set_value();
        std::promise<std::pair<AudioDeviceIdentifier, AudioDeviceIdentifier>> devices;
        receiver->Inspect([&](const auto& implementation) { devices.set_value(implementation->GetAudioPipeline()->GetDevices()); });
        EXPECT_EQ(devices.get_future().get(), std::make_pair(headphones, microphone));
    }
}

// Two partners speak at once through their own sessions, with real encoders, jitter buffers,
// decoders and the mixer: both tones are in the mix. C also sends commands that name A: they are
// not played, and a change of description in the middle of A's stream takes the old pipeline out of the mix.
class VoiceReceiverMixTest : public VoiceReceiverChannelsTest {
protected:
    explicit VoiceReceiverMixTest(rdtest::PartnerVoice::Version version = rdtest::PartnerVoice::V3) : a{440, version}
    {
        receiver->AddParticipant(rig.Participant(Side::A), sessionOfA);
        receiver->AddParticipant(rig.Participant(Side::C), sessionOfC);
        // The mixer's strand may call the observer after the test: it keeps what it writes.
        receiver->RegisterPlaybackDataObserver([heard = heard](const DataPtr& item) {
            if (item->GetKind() != AudioFrameMonoPCMInt16::kKind)
                return;
            std::lock_guard guard(heard->lock);
            const std::vector<int16_t> samples = SamplesOf(item);
            heard->samples.insert(heard->samples.end(), samples.begin(), samples.end());
        });
        receiver->ProcessCommand(a.Init(rig.Participant(Side::A)), sessionOfA);
        receiver->ProcessCommand(c.Init(rig.Participant(Side::C)), sessionOfC);
    }
    // One playback period: a packet of each partner (A's every fourth period in version 1), then
    // a tick of the playback clock.
    void Period(bool forge = false)
    {
        if (a.version == rdtest::PartnerVoice::V3 || ticks % 4 == 0)
            receiver->ProcessCommand(a.NextData(rig.Participant(Side::A)), sessionOfA);
        receiver->ProcessCommand(c.NextData(rig.Participant(Side::C)), sessionOfC);
        if (forge)
            receiver->ProcessCommand(forged.NextData(rig.Participant(Side::A)), sessionOfC);
        receiver->GetAudioPipeline()->GetClock()->Tick(1);
        ++ticks;
    }
    // The last second of the mix, once the mixer has given out all but a few of the periods.
    std::vector<int16_t> LastSecond()
    {
        EXPECT_TRUE(rdtest::Eventually([&] {
            std::lock_guard guard(heard->lock);
            return heard->samples.size() >= (ticks - 10) * 320;
        }));
        std::lock_guard guard(heard->lock);
        return {heard->samples.end() - 16000, heard->samples.end()};
    }

    // A speaks in B's session, C in A's.
    const uint32_t sessionOfA = rig.Session(Side::B);
    const uint32_t sessionOfC = rig.Session(Side::A);
    std::shared_ptr<VoiceReceiverImplementation> receiver = Make(false);
    rdtest::PartnerVoice a, c{1000}, forged{2500};
    struct Heard {
        std::mutex lock;
        std::vector<int16_t> samples;
    };
    const std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    std::size_t ticks = 0;
};

TEST_F(VoiceReceiverMixTest, BothPartnersAreHeardAndAForgedParticipantIsNot)
{
    for (int i = 0; i < 150; ++i)
        Period(true);
    const std::vector<int16_t> second = LastSecond();
    EXPECT_GT(rdtest::ToneLevel(second, 440), 0.05);
    EXPECT_GT(rdtest::ToneLevel(second, 1000), 0.05);
    EXPECT_LT(rdtest::ToneLevel(second, 2500), 0.005);
}

// The played mix's level reaches the meters as event 261, measured on every fifth frame.
TEST_F(VoiceReceiverMixTest, ThePlayedLevelReachesTheMediaManagersCallbacks)
{
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    std::vector<float> levels;
    rdmultimedia::CMediaCallbackHandle handle(rdmultimedia::CMediaManager::GetInstance());
    handle.SetCallback([&levels](const rdmultimedia::CallbackDescriptor& d) {
        if (d.type == rdmultimedia::CallbackDescriptor::kPlaybackLevel)
            levels.push_back(d.FloatValue());
    });
    for (int i = 0; i < 100; ++i)
        Period();
    LastSecond();
    EXPECT_TRUE(rdtest::Eventually([&] {
        loop->RunPending();
        return levels.size() >= 15 && levels.back() > 0.4f;
    })) << levels.size() << " reports";
    EXPECT_LE(levels.size(), 25u) << "about one report per five played frames";
    rdgui::CMainThreadCall::SetLoop(nullptr);
    loop->RunPending();
}

TEST_F(VoiceReceiverMixTest, ADescriptionOfAnotherCodecMidStreamReplacesThePipelineInTheMixer)
{
    for (int i = 0; i < 60; ++i)
        Period();
    // A's version-1 Speex description, which a partner on version 3 still sends to version-1
    // listeners, comes late: it changes nothing, and A's Opus voice goes on.
    auto speex = std::make_shared<BCommand>(41);
    std::shared_ptr<rdmultimedia::IAudioCodec> encoder;
    rdmultimedia::CreateAudioCodec(encoder, speex, 1, std::any(4));
    speex->SetParticipantId(rig.Participant(Side::A));
    receiver->ProcessCommand(speex, sessionOfA);
    for (int i = 0; i < 100; ++i)
        Period();
    const std::vector<int16_t> first = LastSecond();
    EXPECT_GT(rdtest::ToneLevel(first, 440), 0.05);
    EXPECT_TRUE(LinesWith("Removed from mixer").empty());
    // The same description as A's version-3 one while A goes on with Opus packets: a new
    // pipeline whose decoder cannot read them conceals or stays silent.
    speex->SetType(84);
    receiver->ProcessCommand(speex, sessionOfA);
    for (int i = 0; i < 100; ++i)
        Period();
    const std::vector<int16_t> second = LastSecond();
    EXPECT_LT(rdtest::ToneLevel(second, 440), 0.01);
    EXPECT_GT(rdtest::ToneLevel(second, 1000), 0.05);
    EXPECT_EQ(LinesWith("Removed from mixer").size(), 1u);
}

// A partner that sends far faster than it plays fills its jitter buffer and no further.
TEST_F(VoiceReceiverMixTest, AFloodOfPacketsIsHeldWithinTheJitterBuffer)
{
    for (int i = 0; i < 2000; ++i)
        receiver->ProcessCommand(a.NextData(rig.Participant(Side::A)), sessionOfA);
    const auto pipeline = std::dynamic_pointer_cast<rdmultimedia::VoiceReceiverChannelPipeline>(
        receiver->FindChannel(sessionOfA, rig.Participant(Side::A))->GetPipeline());
    ASSERT_NE(pipeline, nullptr);
    const auto& buffer = *pipeline->GetJitterFilter()->GetJitterBuffer();
    EXPECT_GT(buffer.GetBufferedFrameCount(), 0u);
    EXPECT_LE(buffer.GetBufferedFrameCount(), buffer.GetMaxBufferedFrames());
    EXPECT_LT(buffer.GetMaxBufferedFrames(), 2000u);
}

// A version-1 partner's 80 ms Speex packets are cut into four playback frames each.
class VoiceReceiverVersionOneMixTest : public VoiceReceiverMixTest {
protected:
    VoiceReceiverVersionOneMixTest() : VoiceReceiverMixTest(rdtest::PartnerVoice::V1) {}
};

TEST_F(VoiceReceiverVersionOneMixTest, AVersionOnePartnerIsHeardBesideAVersionThreeOne)
{
    for (int i = 0; i < 200; ++i)
        Period();
    const std::vector<int16_t> second = LastSecond();
    EXPECT_GT(rdtest::ToneLevel(second, 440), 0.05);
    EXPECT_GT(rdtest::ToneLevel(second, 1000), 0.05);
    EXPECT_EQ(LinesWith("Initialize to version V1").size(), 1u);
}

} // namespace
