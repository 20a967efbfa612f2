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
#include "support/VoiceChains.h"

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
using namespace rdbench::voice;
using rdtest::PseudoSocketPair;
using State = rdgui::RDWidgetAudioConferenceModel::AudioState;

constexpr int kCallsPerBatch = 10;
constexpr int kSwitchesPerBatch = 4;
// Frames a switch-on may take before the run counts it as lost.
constexpr int kFrameCap = 50;
constexpr auto kFrameLimit = std::chrono::seconds(2);
constexpr auto kFramePeriod = std::chrono::milliseconds(20);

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
        m_Sessions = MeetingSessions(m_Pair);
        m_Pair.PublishFileStreams(PseudoSocketPair::Participants::Listed);
        m_Sender = SenderOf(m_Sessions);
        if (!AddListenedSession(*m_Sender, m_Pair, PseudoSocketPair::A, 1000, m_SentByA) ||
            !AddListenedSession(*m_Sender, m_Pair, PseudoSocketPair::C, 1002, m_SentByC))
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
    void Inject()
    {
        m_System->InjectCapture(std::span<const float>(m_Signal.data() + size_t(m_Next) * kFrame, kFrame));
        m_Next = (m_Next + 1) % kFramesInSignal;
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
    Sessions m_Sessions;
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
constexpr uint32_t kReceiveSessionId = 0x7B0011;

void BM_WidgetVoiceReceiveChain(benchmark::State& state)
{
    const int participants = int(state.range(0));
    StayOnOneCore();
    const auto system = std::make_shared<rdplatform::FakeAudioSystem>();
    rdplatform::SetProcessAudioSystem(system);
    const auto session = ListingSession(kReceiveSessionId, participants);
    std::vector<ParticipantIdentifier> ids;
    std::vector<Partner> partners;
    for (int i = 0; i < participants; ++i) {
        ids.emplace_back(kReceiveSessionId, 100 + i);
        partners.emplace_back(i, ids.back(), kReceiveFrames);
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

        RawMix raw(partners);
        const auto yardstickBatch = [&] {
            const auto start = Clock::now();
            for (int f = 0; f < kReceiveFramesPerBatch; ++f)
                raw.Frame();
            return Clock::now() - start;
        };
        const auto oursBatch = [&] {
            const auto start = Clock::now();
            for (int f = 0; f < kReceiveFramesPerBatch && !failed; ++f)
                oneFrame();
            return Clock::now() - start;
        };
        const Clock::duration total = rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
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
