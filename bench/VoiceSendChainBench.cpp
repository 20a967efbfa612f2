// The voice send chain per 20 ms frame: a microphone frame on the fake sound system through the
// capture pipeline (preprocessor, noise gate), the sender graph and both format channels to the
// version-3 data commands of two sessions, beside one raw opus_encode plus one speex_encode_int
// of the same frame, in the same run. Side A and side C of the tests' three-party pair are the
// sending sessions; B takes their version-3 streams and each session's other partner listens to
// version 1, so both encoders run. "ours_over_yardstick" above 0.67 is within 1.5 times the
// yardstick.
#include "support/PairedBatches.h"
#include "support/PseudoSocketPair.h"

#include "core/BCommand.h"
#include "media/VoiceSender.h"
#include "media/voip/VoIPV3Commands.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"

#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex.h>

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

constexpr int kRate = 16000;
constexpr int kFrame = 320;
constexpr int kFramesInSignal = 50;
constexpr int kCallsPerBatch = 10;
constexpr auto kFrameLimit = std::chrono::seconds(2);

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

// The two sending sessions over the pair, transmitting, with the data commands each sent counted.
class SendChain {
public:
    SendChain()
    {
        rdplatform::SetProcessAudioSystem(m_System);
        for (const auto side : {PseudoSocketPair::A, PseudoSocketPair::B, PseudoSocketPair::C}) {
            m_Pair[side].params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
            auto session = std::make_shared<BenchSession>(m_Pair[side].params);
            session->SetSocket(m_Pair[side].socket);
            (*m_Sessions)[m_Pair[side].sessionId] = session;
        }
        // Listed partners take version 1 at once; B then moves to version 3 on both sessions.
        m_Pair.PublishFileStreams(PseudoSocketPair::Participants::Listed);
        VoiceSender::Options options;
        options.synchronousPipeline = true;
        options.sessionFinder = [sessions = m_Sessions](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
            const auto found = sessions->find(id);
            return found != sessions->end() ? found->second : nullptr;
        };
        m_Sender = VoiceSender::Create(options);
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
    using Counter = std::shared_ptr<std::atomic<uint64_t>>;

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
        m_Sender->StartTransmission(id);
        // The gate opens after its attack: frames until the session sends.
        return WaitFor([&] {
            m_System->InjectCapture(std::span<const float>(m_Signal.data(), kFrame));
            return sent->load() > 0;
        });
    }

    const std::shared_ptr<rdplatform::FakeAudioSystem> m_System = std::make_shared<rdplatform::FakeAudioSystem>();
    PseudoSocketPair m_Pair{0x7A0001, 0x7A0002, 0x7A0003};
    std::shared_ptr<std::map<uint32_t, std::shared_ptr<BenchSession>>> m_Sessions =
        std::make_shared<std::map<uint32_t, std::shared_ptr<BenchSession>>>();
    std::shared_ptr<VoiceSender> m_Sender;
    const std::shared_ptr<std::atomic<int>> m_Status = std::make_shared<std::atomic<int>>(0);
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
        const std::vector<float> signal = Signal();
        for (const float sample : signal)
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
