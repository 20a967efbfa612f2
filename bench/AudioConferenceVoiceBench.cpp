// The voice chains with the audio-conference widget driving them. Sending, the widget's microphone
// switches the transmission of its two sessions on the voice sender, which takes its frames from
// the fake sound system and sends the version-3 data commands of side A and side C of the tests'
// three-party pair (B takes their version-3 streams; each session's other partner listens to
// version 1, so both encoders run). Receiving, the widget's voice mode and speaker switch the
// receiver's playback on. Each beside its yardstick in the same run:
// - BM_WidgetVoiceSendChain: one 20 ms microphone frame through the chain that the widget switched
//   on, beside one raw opus_encode plus one speex_encode_int of the same frame; "ours_over_yardstick"
//   above 0.67 is within 1.5 times.
// - BM_WidgetMicrophoneFirstFrame: the widget's microphone clicked on, then frames of the fake
//   sound system until both sessions have sent a data command, beside the sender's transmission
//   switched on directly; "frame_periods" is the most frames any switch-on through the widget took
//   on the fake clock ("frame_periods_direct" the same for the direct one): 2 or fewer is the target.
// - BM_WidgetVoiceReceiveChain/N: one 20 ms frame of N partners (1, 8, 32) into the receiver whose
//   playback the widget switched on, the render callback's period and the mix at the tap, beside
//   N × opus_decode and a saturating sum; within 1.2 times, "ours_over_yardstick" above 0.83.
#include "support/MeetingCommands.h"
#include "support/PairedBatches.h"
#include "support/PseudoSocketPair.h"
#include "support/TargetVerdicts.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "gui/widgets/AudioConferenceVoice.h"
#include "gui/widgets/AudioConferenceWidget.h"
#include "gui/widgets/WidgetFixture.h"
#include "media/VoiceReceiver.h"
#include "media/VoiceSender.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoIPV3Commands.h"
#include "media/voip/VoiceReceiverImplementation.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"

#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace rdmultimedia;
using rdtest::PseudoSocketPair;
using State = rdgui::RDWidgetAudioConferenceModel::AudioState;

constexpr int kRate = 16000;
constexpr int kFrame = 320;
constexpr int kFramesInSignal = 50;
constexpr int kCallsPerBatch = 10;
constexpr int kSwitchesPerBatch = 4;
// Frames a switch-on may take before the run counts it as lost.
constexpr int kFrameCap = 50;
constexpr auto kFrameLimit = std::chrono::seconds(2);
constexpr auto kFramePeriod = std::chrono::milliseconds(20);

struct BenchSession : rdshared::CServerClientBase {
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

// A 1 kHz tone at a third of full scale under a slow swell, so that the gate stays open.
std::vector<float> Signal()
{
    std::vector<float> samples(size_t(kFrame) * kFramesInSignal);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float((0.25 + 0.1 * std::sin(2 * M_PI * 2.0 * double(i) / kRate)) *
                           std::sin(2 * M_PI * 1000.0 * double(i) / kRate));
    return samples;
}

template <class Condition>
bool WaitFor(Condition condition, std::chrono::steady_clock::duration limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The widget's voice transport: the benchmark's sender, whose capture runs throughout, or its
// receiver.
class BenchVoice : public rdgui::AudioConferenceVoice {
public:
    BenchVoice(std::shared_ptr<VoiceSender> sender, std::shared_ptr<VoiceReceiverImplementation> receiver)
        : m_sender(std::move(sender)), m_receiver(std::move(receiver))
    {
    }
    void EnsureObjects() override {}
    bool HasSender() const override { return m_sender != nullptr; }
    bool HasReceiver() const override { return m_receiver != nullptr; }
    bool SenderExists() const override { return m_sender != nullptr; }
    void Release() override {}
    void SetSenderActive(bool) override {}
    void StartTransmission(uint32_t id) override
    {
        if (m_sender)
            m_sender->StartTransmission(int(id));
    }
    void StopTransmission(uint32_t id) override
    {
        if (m_sender)
            m_sender->StopTransmission(int(id));
    }
    void SetReceiverActive(bool active) override
    {
        if (m_receiver)
            m_receiver->SetPlaybackActive(active);
    }
    void SetPlaybackState(bool play) override
    {
        if (m_receiver)
            m_receiver->SetPlaybackState(play);
    }
    void ConnectActivityStatus(ActivitySlot, std::weak_ptr<void>) override {}
    void ConnectSessionActivity(uint32_t, SessionSlot, std::weak_ptr<void>) override {}
    void DisconnectSessionActivity(uint32_t) override {}
    void ConnectPlaybackStatus(PlaybackSlot, std::weak_ptr<void>) override {}

private:
    const std::shared_ptr<VoiceSender> m_sender;
    const std::shared_ptr<VoiceReceiverImplementation> m_receiver;
};

// The widget without a view: devices present, the microphone's muted until clicked on.
class BenchWidget : public rdgui::AudioConferenceWidget {
public:
    using AudioConferenceWidget::AudioConferenceWidget;

protected:
    DeviceState InputDevice() const override { return m_input; }
    DeviceState OutputDevice() const override { return {true, false}; }
    void SetInputMuted(bool muted) override { m_input.muted = muted; }
    void ShowWidgetMessage(const std::wstring&, const std::wstring&) override {}

private:
    DeviceState m_input{true, true};
};

// The interface's sessions of the widget, standing for the sender's sessions of the same IDs.
class WidgetSession : public widgettest::TestSession {
public:
    using TestSession::TestSession;
    bool IsFeatureSupported() const override { return true; }
    bool IsSessionActive() const override { return true; }
};

// The two sending sessions over the pair with the widget serving both, the data commands each
// sent counted.
class WidgetSendChain {
public:
    WidgetSendChain()
    {
        rdplatform::SetProcessAudioSystem(m_System);
        for (const auto side : {PseudoSocketPair::A, PseudoSocketPair::B, PseudoSocketPair::C}) {
            m_Pair[side].params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
            auto session = std::make_shared<BenchSession>(m_Pair[side].params);
            session->SetSocket(m_Pair[side].socket);
            (*m_Sessions)[m_Pair[side].sessionId] = session;
        }
        m_Pair.PublishFileStreams(PseudoSocketPair::Participants::Listed);
        VoiceSender::Options options;
        options.synchronousPipeline = true;
        options.sessionFinder = [sessions = m_Sessions](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
            const auto found = sessions->find(id);
            return found != sessions->end() ? found->second : nullptr;
        };
        m_Sender = VoiceSender::Create(options);
        if (!Join(PseudoSocketPair::A, 1000, m_SentByA) || !Join(PseudoSocketPair::C, 1002, m_SentByC))
            return;
        OpenWidget();
        // The first switch-on also opens the noise gate after its attack.
        m_Ready = m_Widget && m_Widget->GetConferenceSessions().size() == 2 && Microphone(true) &&
                  WaitFor([&] {
                      Inject();
                      return m_SentByA->load() > 0 && m_SentByC->load() > 0;
                  }) &&
                  Microphone(false);
    }
    ~WidgetSendChain()
    {
        if (m_Widget)
            for (const auto& session : m_GuiSessions)
                m_Env.manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, session);
        m_Widget.reset();
        m_Env.loop->RunPending();
        rdgui::WidgetClassRegistry::Instance().Unregister(rdgui::AudioConferenceWidget::kType);
        m_Sender.reset();
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    }

    bool Ready() const { return m_Ready; }

    // The widget's microphone clicked until it shows the state; true when it does.
    bool Microphone(bool on)
    {
        const State wanted = on ? State::On : State::Muted;
        if (m_Widget->GetModel()->GetMicrophoneState() != wanted)
            m_Widget->ToggleMicrophone();
        m_Env.loop->RunPending();
        return m_Widget->GetModel()->GetMicrophoneState() == wanted && m_Widget->GetModel()->GetWidgetFlagA() == on;
    }

    // The sender's transmission of both sessions switched directly, as the widget would.
    void Transmission(bool on)
    {
        for (const auto side : {PseudoSocketPair::A, PseudoSocketPair::C}) {
            const int id = int(m_Pair[side].sessionId);
            on ? m_Sender->StartTransmission(id) : m_Sender->StopTransmission(id);
        }
    }

    // One microphone frame in; returns once both sessions have sent its data command.
    bool Frame()
    {
        const uint64_t a = m_SentByA->load() + 1, c = m_SentByC->load() + 1;
        Inject();
        return WaitFor([&] { return m_SentByA->load() >= a && m_SentByC->load() >= c; }, kFrameLimit);
    }

    // Frames of the fake sound system until both sessions have sent a data command since the
    // call; kFrameCap + 1 when they never did.
    int FramesUntilBothSend()
    {
        const uint64_t a = m_SentByA->load() + 1, c = m_SentByC->load() + 1;
        for (int frames = 1; frames <= kFrameCap; ++frames) {
            Inject();
            // A frame whose commands are not out within its own period counts as the next one's.
            if (WaitFor([&] { return m_SentByA->load() >= a && m_SentByC->load() >= c; }, kFramePeriod))
                return frames;
        }
        return kFrameCap + 1;
    }

private:
    using Counter = std::shared_ptr<std::atomic<uint64_t>>;

    void Inject()
    {
        m_System->InjectCapture(std::span<const float>(m_Signal.data() + size_t(m_Next) * kFrame, kFrame));
        m_Next = (m_Next + 1) % kFramesInSignal;
    }

    bool Join(PseudoSocketPair::Side side, uint32_t control, const Counter& sent)
    {
        const int id = int(m_Pair[side].sessionId);
        m_Sender->ConnectSentCommandsObserver(
            [sent](const rdhelper::BCommand& command) {
                if (command.GetType() == VoIPV3::kDataCommand)
                    ++*sent;
            },
            id);
        m_Sender->AddSession(id);
        if (!WaitFor([&] { return m_Pair.OwnsStream(side, control + 1); }))
            return false;
        for (const auto& [stream, type] : {std::pair{control, 25u}, {control + 1, 26u}}) {
            auto announcement = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassMeeting);
            announcement->SetParamBuffer(1, m_Pair[side].participant.ToBuffer());
            announcement->SetParamU32(3, stream);
            announcement->SetParamU32(100, type);
            announcement->SetParamU32(4, 0);
            m_Pair[side].manager->Received_MeetingCommand(announcement);
            auto notice = std::make_shared<rdhelper::BCommand>(3, rdhelper::BCommand::ClassMeeting);
            notice->SetParamBuffer(1, m_Pair[PseudoSocketPair::B].participant.ToBuffer());
            notice->SetParamU32(3, stream);
            notice->SetParamU8(100, 1);
            notice->SetParamU32(4, 0);
            m_Pair[side].manager->Received_MeetingCommand(notice);
        }
        return true;
    }

    // The widget of a remote-control control panel, serving a session of each sending ID.
    void OpenWidget()
    {
        const auto voice = std::make_shared<BenchVoice>(m_Sender, nullptr);
        rdgui::WidgetClassRegistry::Instance().Register(
            rdgui::AudioConferenceWidget::kType, [voice](const auto& control, const auto&, bool collapsed) {
                return std::make_shared<BenchWidget>(control, collapsed, voice);
            });
        for (const auto side : {PseudoSocketPair::A, PseudoSocketPair::C}) {
            auto session = std::make_shared<WidgetSession>(1, m_Pair[side].sessionId);
            session->GetConnectParam()->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
            session->SetControl(m_Env.control);
            m_GuiSessions.push_back(session);
            const auto widget = m_Env.manager->QueryServerWidget(rdgui::AudioConferenceWidget::kType, m_Env.control,
                                                                 session, false, false, true, false, -1, false);
            m_Widget = std::dynamic_pointer_cast<BenchWidget>(widget);
            m_Env.loop->RunPending();
        }
    }

    const std::shared_ptr<rdplatform::FakeAudioSystem> m_System = std::make_shared<rdplatform::FakeAudioSystem>();
    PseudoSocketPair m_Pair{0x7A0011, 0x7A0012, 0x7A0013};
    std::shared_ptr<std::map<uint32_t, std::shared_ptr<BenchSession>>> m_Sessions =
        std::make_shared<std::map<uint32_t, std::shared_ptr<BenchSession>>>();
    std::shared_ptr<VoiceSender> m_Sender;
    widgettest::WidgetEnvironment m_Env{std::vector<uint32_t>{}};
    std::vector<std::shared_ptr<WidgetSession>> m_GuiSessions;
    std::shared_ptr<BenchWidget> m_Widget;
    const Counter m_SentByA = std::make_shared<std::atomic<uint64_t>>(0);
    const Counter m_SentByC = std::make_shared<std::atomic<uint64_t>>(0);
    const std::vector<float> m_Signal = Signal();
    int m_Next = 0;
    bool m_Ready = false;
};

// The libraries' encoders as the format channels set them up.
struct RawEncoders {
    RawEncoders()
    {
        int error = 0;
        opus = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
        opus_encoder_ctl(opus, OPUS_SET_BITRATE(30000));
        opus_encoder_ctl(opus, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(opus, OPUS_SET_PACKET_LOSS_PERC(20));
        speex_bits_init(&bits);
        speex = speex_encoder_init(&speex_wb_mode);
        int complexity = 4, vbr = 1, bitRate = 2048 * 8, vad = 1, dtx = 1;
        float vbrQuality = 5;
        speex_encoder_ctl(speex, SPEEX_SET_COMPLEXITY, &complexity);
        speex_encoder_ctl(speex, SPEEX_SET_VBR_QUALITY, &vbrQuality);
        speex_encoder_ctl(speex, SPEEX_SET_VBR, &vbr);
        speex_encoder_ctl(speex, SPEEX_SET_BITRATE, &bitRate);
        speex_encoder_ctl(speex, SPEEX_SET_VAD, &vad);
        speex_encoder_ctl(speex, SPEEX_SET_DTX, &dtx);
        for (const float sample : Signal())
            pcm.push_back(int16_t(sample * 32767.0f));
    }
    ~RawEncoders()
    {
        opus_encoder_destroy(opus);
        speex_bits_destroy(&bits);
        speex_encoder_destroy(speex);
    }
    void Frame()
    {
        int16_t* const samples = pcm.data() + size_t(next) * kFrame;
        next = (next + 1) % kFramesInSignal;
        benchmark::DoNotOptimize(opus_encode(opus, samples, kFrame, packet, sizeof(packet)));
        speex_bits_reset(&bits);
        speex_encode_int(speex, samples, &bits);
        benchmark::DoNotOptimize(speex_bits_write(&bits, reinterpret_cast<char*>(packet), sizeof(packet)));
    }

    OpusEncoder* opus = nullptr;
    void* speex = nullptr;
    SpeexBits bits{};
    std::vector<int16_t> pcm;
    unsigned char packet[4000] = {};
    int next = 0;
};

void BM_WidgetVoiceSendChain(benchmark::State& state)
{
    WidgetSendChain chain;
    if (!chain.Ready() || !chain.Microphone(true)) {
        state.SkipWithError("the widget did not start the sessions sending");
        return;
    }
    RawEncoders raw;
    bool late = false;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, kFrame * 2, [&] { late = !chain.Frame() || late; }, [&] { raw.Frame(); },
        rdbench::NoUntimedStep{});
    if (late)
        state.SkipWithError("a frame gave no data command to a session");
}
BENCHMARK(BM_WidgetVoiceSendChain)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WidgetMicrophoneFirstFrame(benchmark::State& state)
{
    WidgetSendChain chain;
    if (!chain.Ready()) {
        state.SkipWithError("the widget did not start the sessions sending");
        return;
    }
    int most = 0, mostDirect = 0;
    bool refused = false;
    // Each switch-on is timed from the click (or the direct start) to both sessions' first data
    // command; the switch-off between them is not.
    const auto widgetBatch = [&] {
        std::chrono::steady_clock::duration spent{};
        for (int i = 0; i < kSwitchesPerBatch; ++i) {
            const auto start = std::chrono::steady_clock::now();
            refused = !chain.Microphone(true) || refused;
            most = std::max(most, chain.FramesUntilBothSend());
            spent += std::chrono::steady_clock::now() - start;
            refused = !chain.Microphone(false) || refused;
        }
        return spent;
    };
    const auto directBatch = [&] {
        std::chrono::steady_clock::duration spent{};
        for (int i = 0; i < kSwitchesPerBatch; ++i) {
            const auto start = std::chrono::steady_clock::now();
            chain.Transmission(true);
            mostDirect = std::max(mostDirect, chain.FramesUntilBothSend());
            spent += std::chrono::steady_clock::now() - start;
            chain.Transmission(false);
        }
        return spent;
    };
    rdbench::TimePairedGroups(state, widgetBatch, directBatch);
    state.counters["frame_periods"] = most;
    state.counters["frame_periods_direct"] = mostDirect;
    if (refused)
        state.SkipWithError("the widget's microphone did not follow its clicks");
    else if (std::max(most, mostDirect) > kFrameCap)
        state.SkipWithError("a switch-on gave no data command");
}
BENCHMARK(BM_WidgetMicrophoneFirstFrame)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(25);

using Clock = std::chrono::steady_clock;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

constexpr int kReceiveFramesPerBatch = 25;
constexpr int kReceiveIterations = 20;
// Packets to reach a steady stream before the timing starts.
constexpr int kWarmUpFrames = 100;
// Enough commands for every timed frame: the numbers of a stream only rise.
constexpr int kReceiveFrames = kWarmUpFrames + 2 * kReceiveFramesPerBatch * (kReceiveIterations + 2) + 50;
constexpr int kDistinctPackets = 50;
constexpr uint32_t kReceiveSessionId = 0x7B0011;

// The receiving session, listing the partners as the service has synchronised them.
std::shared_ptr<BenchSession> ListingSession(int participants)
{
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kReceiveSessionId;
    auto manager = std::make_shared<rdshared::CParticipantManager>();
    manager->SetConnectParams(params);
    manager->SetMyParticipantIdentifier(ParticipantIdentifier(kReceiveSessionId, 1));
    params->ParticipantManager = manager;
    manager->MarkFullSynchronisationStarted();
    for (int i = 0; i < participants; ++i)
        manager->AddParticipant(*rdtest::meeting::Participant(ParticipantIdentifier(kReceiveSessionId, 100 + i), 0, L"P"));
    manager->SynchronizationComplete();
    return std::make_shared<BenchSession>(params);
}

// A partner's tone, encoded once: its description and its data commands with rising numbers.
struct Partner {
    Partner(int index, const ParticipantIdentifier& id)
    {
        OpusInitData opus;
        opus.frameSize = kFrame;
        opus.sampleRate = kRate;
        opus.channels = 1;
        opus.quality = 30000;
        opus.framesPerPacket = 1;
        opus.inbandFec = true;
        init = std::make_shared<BCommand>(VoIPV3::kInitCommand);
        std::shared_ptr<IAudioCodec> encoder;
        CreateAudioCodec(encoder, init, 6, opus);
        init->SetParticipantId(id);
        const double frequency = 200 + 37 * index;
        for (int p = 0; p < kDistinctPackets; ++p) {
            int16_t pcm[kFrame];
            for (int i = 0; i < kFrame; ++i)
                pcm[i] = int16_t(3000 * std::sin(2 * M_PI * frequency * double(p * kFrame + i) / kRate));
            std::vector<uint8_t> bytes(400);
            bytes.resize(size_t(std::max(0, encoder->Process(pcm, bytes.data(), int(sizeof pcm), 400, false))));
            packets.push_back(std::move(bytes));
        }
        for (int f = 0; f < kReceiveFrames; ++f) {
            const std::vector<uint8_t>& packet = packets[size_t(f % kDistinctPackets)];
            std::shared_ptr<uint8_t[]> copy(new uint8_t[packet.size()]);
            std::copy(packet.begin(), packet.end(), copy.get());
            auto command = std::make_shared<BCommand>(VoIPV3::kDataCommand);
            command->SetParamU32(VoIPV3::kParamCounter, uint32_t(f + 1));
            command->SetParamBuffer(VoIPV3::kParamFrame, rdhelper::ByteArrayTuple(uint32_t(packet.size()), copy));
            command->SetParticipantId(id);
            commands.push_back(std::move(command));
        }
    }
    std::shared_ptr<BCommand> init;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::shared_ptr<BCommand>> commands;
};

// The calling thread, and every thread it starts from now on, on the core it runs on.
void StayOnOneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void BM_WidgetVoiceReceiveChain(benchmark::State& state)
{
    const int participants = int(state.range(0));
    StayOnOneCore();
    const auto system = std::make_shared<rdplatform::FakeAudioSystem>();
    rdplatform::SetProcessAudioSystem(system);
    const auto session = ListingSession(participants);
    std::vector<ParticipantIdentifier> ids;
    std::vector<Partner> partners;
    for (int i = 0; i < participants; ++i) {
        ids.emplace_back(kReceiveSessionId, 100 + i);
        partners.emplace_back(i, ids.back());
    }
    const auto factory = std::make_shared<MultimediaPipeline::PipelineFactory>(
        MultimediaPipeline::ThreadPool::Create(VoiceReceiver::ThreadCountFor(1), L"VoIP: Receiver: "), true);
    VoiceReceiverImplementation::Options options;
    options.finder = [session](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
        return id == kReceiveSessionId ? session : nullptr;
    };
    const auto receiver = VoiceReceiverImplementation::Create(factory, options);
    std::atomic<int64_t> mixed{0};
    receiver->RegisterPlaybackDataObserver([&](const MultimediaPipeline::DataPtr& item) {
        if (item->GetKind() == AudioFrameMonoPCMInt16::kKind)
            mixed.fetch_add(1, std::memory_order_release);
    });

    // The widget of the session: its voice mode and speaker switch the receiver's playback on.
    bool failed = false;
    {
        widgettest::WidgetEnvironment env{std::vector<uint32_t>{}};
        const auto voice = std::make_shared<BenchVoice>(nullptr, receiver);
        rdgui::WidgetClassRegistry::Instance().Register(
            rdgui::AudioConferenceWidget::kType, [voice](const auto& control, const auto&, bool collapsed) {
                return std::make_shared<BenchWidget>(control, collapsed, voice);
            });
        auto guiSession = std::make_shared<WidgetSession>(1, kReceiveSessionId);
        guiSession->GetConnectParam()->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        guiSession->SetControl(env.control);
        const auto widget = std::dynamic_pointer_cast<BenchWidget>(env.manager->QueryServerWidget(
            rdgui::AudioConferenceWidget::kType, env.control, guiSession, false, false, true, false, -1, false));
        env.loop->RunPending();
        if (widget) {
            widget->GetModel()->SetMainMode(2, true);
            env.loop->RunPending();
        }
        failed = !widget || widget->GetModel()->GetSpeakerState() != State::On;
        for (int i = 0; i < participants; ++i) {
            receiver->AddParticipant(ids[size_t(i)], kReceiveSessionId);
            receiver->ProcessCommand(partners[size_t(i)].init, kReceiveSessionId);
        }

        int frame = 0;
        // One frame: every partner's packet, then the device takes a period; the frame is done when
        // its mix has passed the tap, as the device needs it before the next period.
        const auto oneFrame = [&] {
            for (int i = 0; i < participants; ++i)
                receiver->ProcessCommand(partners[size_t(i)].commands[size_t(frame)], kReceiveSessionId);
            ++frame;
            const int64_t before = mixed.load(std::memory_order_acquire);
            system->PumpRender(kFrame);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (mixed.load(std::memory_order_acquire) <= before) {
                if (Clock::now() > deadline) {
                    failed = true;
                    return;
                }
                std::this_thread::yield();
            }
        };
        // Until the jitter buffers play, a period gives no mix: the device's pace stands in.
        for (int f = 0; f < kWarmUpFrames && !failed; ++f) {
            for (int i = 0; i < participants; ++i)
                receiver->ProcessCommand(partners[size_t(i)].commands[size_t(frame)], kReceiveSessionId);
            ++frame;
            system->PumpRender(kFrame);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (receiver->GetAudioPipeline()->GetSinkState() != AudioSinkState::Playing || mixed.load() < kWarmUpFrames / 2)
            failed = true;

        std::vector<OpusDecoder*> decoders;
        for (int i = 0; i < participants; ++i) {
            int error = 0;
            decoders.push_back(opus_decoder_create(kRate, 1, &error));
        }
        std::vector<int16_t> pcm(size_t(participants) * kFrame);
        std::vector<int16_t> out(kFrame);
        int yardstickFrame = 0;
        const auto yardstickBatch = [&] {
            const auto start = Clock::now();
            for (int f = 0; f < kReceiveFramesPerBatch; ++f, ++yardstickFrame) {
                for (int i = 0; i < participants; ++i) {
                    const std::vector<uint8_t>& packet =
                        partners[size_t(i)].packets[size_t(yardstickFrame % kDistinctPackets)];
                    opus_decode(decoders[size_t(i)], packet.data(), int32_t(packet.size()),
                                pcm.data() + size_t(i) * kFrame, kFrame, 0);
                }
                int32_t sum[kFrame] = {};
                for (int i = 0; i < participants; ++i)
                    for (int n = 0; n < kFrame; ++n)
                        sum[n] += pcm[size_t(i) * kFrame + size_t(n)];
                for (int n = 0; n < kFrame; ++n)
                    out[size_t(n)] = int16_t(std::clamp(sum[n], -32768, 32767));
                benchmark::DoNotOptimize(out.data());
            }
            return Clock::now() - start;
        };
        const auto oursBatch = [&] {
            const auto start = Clock::now();
            for (int f = 0; f < kReceiveFramesPerBatch && !failed; ++f)
                oneFrame();
            return Clock::now() - start;
        };
        const Clock::duration total = rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
        for (OpusDecoder* decoder : decoders)
            opus_decoder_destroy(decoder);
        const double timed = double(state.iterations()) * 2 * kReceiveFramesPerBatch;
        if (timed > 0)
            state.counters["us_per_frame"] = std::chrono::duration<double, std::micro>(total).count() / timed;
        env.manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, guiSession);
        env.loop->RunPending();
        rdgui::WidgetClassRegistry::Instance().Unregister(rdgui::AudioConferenceWidget::kType);
    }
    if (failed || receiver->GetAudioPipeline()->GetSinkState() != AudioSinkState::Playing)
        state.SkipWithError("the widget's playback gave no mix at the playing sink");
    receiver->SetPlaybackState(false);
}
BENCHMARK(BM_WidgetVoiceReceiveChain)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->ArgName("participants")
    ->Iterations(kReceiveIterations)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The program's default level: the statistics of level 0 are a debugging mode.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    return rdbench::RunWithTargets(
        argc, argv,
        {
            {"BM_WidgetVoiceSendChain/real_time", "send chain switched on by the widget beside the encoders", 1.5},
            {"BM_WidgetVoiceReceiveChain/participants:1/iterations:20", "receive chain of 1 beside opus_decode and a sum", 1.2},
            {"BM_WidgetVoiceReceiveChain/participants:8/iterations:20", "receive chain of 8 beside 8 × opus_decode and a sum", 1.2},
            {"BM_WidgetVoiceReceiveChain/participants:32/iterations:20", "receive chain of 32 beside 32 × opus_decode and a sum",
             1.2},
        });
}
