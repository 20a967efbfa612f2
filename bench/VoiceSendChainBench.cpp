// The voice send chain per 20 ms frame: a microphone frame on the fake sound system through the
// capture pipeline (preprocessor, noise gate), the sender graph and both format channels to the
// version-3 data commands of two sessions, beside one raw opus_encode plus one speex_encode_int
// of the same frame, in the same run. Side A and side C of the tests' three-party pair are the
// sending sessions; B takes their version-3 streams and each session's other partner listens to
// version 1, so both encoders run. "ours_over_yardstick" above 0.67 is within 1.5 times the
// yardstick.
#include "support/PairedBatches.h"
#include "support/PseudoSocketPair.h"
#include "support/VoiceChains.h"

#include "core/BCommand.h"
#include "media/VoiceSender.h"
#include "media/voip/VoIPV3Commands.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"

#include <benchmark/benchmark.h>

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

constexpr int kCallsPerBatch = 10;
constexpr auto kFrameLimit = std::chrono::seconds(2);

// The two sending sessions over the pair, transmitting, with the data commands each sent counted.
class SendChain {
public:
    SendChain()
    {
        rdplatform::SetProcessAudioSystem(m_System);
        m_Sessions = MeetingSessions(m_Pair);
        // Listed partners take version 1 at once; B then moves to version 3 on both sessions.
        m_Pair.PublishFileStreams(PseudoSocketPair::Participants::Listed);
        m_Sender = SenderOf(m_Sessions);
        m_Sender->ConnectActivityStatusObserver(
            VoiceSender::ActivityStatusSlot([status = m_Status](VoiceSenderActivityStatus s) { status->store(s); })
                .track_foreign(m_Status));
        m_Ready = Join(PseudoSocketPair::A, 1000, m_SentByA) && Join(PseudoSocketPair::C, 1002, m_SentByC) &&
                  WaitFor([&] { return m_Status->load() == VoiceSenderActivity::Transmitting; });
    }
    ~SendChain()
    {
        m_Sender.reset();
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    }

    bool Ready() const { return m_Ready; }

    // One microphone frame in; returns once both sessions have sent its data command.
    bool Frame()
    {
        const std::span<const float> frame(m_Signal.data() + size_t(m_Next) * kFrame, kFrame);
        m_Next = (m_Next + 1) % kFramesInSignal;
        const uint64_t a = m_SentByA->load() + 1, c = m_SentByC->load() + 1;
        m_System->InjectCapture(frame);
        return WaitFor([&] { return m_SentByA->load() >= a && m_SentByC->load() >= c; }, kFrameLimit);
    }

private:
    bool Join(PseudoSocketPair::Side side, uint32_t control, const Counter& sent)
    {
        if (!AddListenedSession(*m_Sender, m_Pair, side, control, sent))
            return false;
        const int id = int(m_Pair[side].sessionId);
        m_Sender->StartTransmission(id);
        // The gate opens after its attack: frames until the session sends.
        return WaitFor([&] {
            m_System->InjectCapture(std::span<const float>(m_Signal.data(), kFrame));
            return sent->load() > 0;
        });
    }

    const std::shared_ptr<rdplatform::FakeAudioSystem> m_System = std::make_shared<rdplatform::FakeAudioSystem>();
    PseudoSocketPair m_Pair{0x7A0001, 0x7A0002, 0x7A0003};
    Sessions m_Sessions;
    std::shared_ptr<VoiceSender> m_Sender;
    const std::shared_ptr<std::atomic<int>> m_Status = std::make_shared<std::atomic<int>>(0);
    const Counter m_SentByA = std::make_shared<std::atomic<uint64_t>>(0);
    const Counter m_SentByC = std::make_shared<std::atomic<uint64_t>>(0);
    const std::vector<float> m_Signal = Signal();
    int m_Next = 0;
    bool m_Ready = false;
};

void BM_VoiceSendChainTwoSessions(benchmark::State& state)
{
    SendChain chain;
    if (!chain.Ready()) {
        state.SkipWithError("the sessions did not start sending");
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
BENCHMARK(BM_VoiceSendChainTwoSessions)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
