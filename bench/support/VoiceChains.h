// The parts of the voice chains' benchmarks: the sending sessions over the tests' three-party pair
// and the sender that finds them, the receiving session with its partners' encoded tones, and the
// libraries' encoders and decoders that the chains are set beside.
#pragma once

#include "support/MeetingCommands.h"
#include "support/PseudoSocketPair.h"

#include "core/BCommand.h"
#include "media/VoiceSender.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"
#include "media/voip/VoIPV3Commands.h"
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
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace rdbench::voice {

constexpr int kRate = 16000;
constexpr int kFrame = 320;
constexpr int kFramesInSignal = 50;
// Distinct packets of a partner's tone; its commands repeat them.
constexpr int kDistinctPackets = 50;

struct BenchSession : rdshared::CServerClientBase {
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

using Sessions = std::shared_ptr<std::map<uint32_t, std::shared_ptr<BenchSession>>>;
using Counter = std::shared_ptr<std::atomic<uint64_t>>;

// A 1 kHz tone at a third of full scale under a slow swell, so that the gate stays open.
inline std::vector<float> Signal()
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

// A meeting session on each side of the pair, keyed by its ID.
inline Sessions MeetingSessions(rdtest::PseudoSocketPair& pair)
{
    using rdtest::PseudoSocketPair;
    auto sessions = std::make_shared<Sessions::element_type>();
    for (const auto side : {PseudoSocketPair::A, PseudoSocketPair::B, PseudoSocketPair::C}) {
        pair[side].params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
        auto session = std::make_shared<BenchSession>(pair[side].params);
        session->SetSocket(pair[side].socket);
        (*sessions)[pair[side].sessionId] = session;
    }
    return sessions;
}

// A sender whose pipeline runs on the injecting thread, finding the sessions by ID.
inline std::shared_ptr<rdmultimedia::VoiceSender> SenderOf(const Sessions& sessions)
{
    rdmultimedia::VoiceSender::Options options;
    options.synchronousPipeline = true;
    options.sessionFinder = [sessions](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
        const auto found = sessions->find(id);
        return found != sessions->end() ? found->second : nullptr;
    };
    return rdmultimedia::VoiceSender::Create(options);
}

// The side's session added to the sender with its data commands counted, once it owns its voice
// streams (from `control`), and B listening to both of them in version 3.
inline bool AddListenedSession(rdmultimedia::VoiceSender& sender, rdtest::PseudoSocketPair& pair,
                               rdtest::PseudoSocketPair::Side side, uint32_t control, const Counter& sent)
{
    const int id = int(pair[side].sessionId);
    sender.ConnectSentCommandsObserver(
        [sent](const rdhelper::BCommand& command) {
            if (command.GetType() == rdmultimedia::VoIPV3::kDataCommand)
                ++*sent;
        },
        id);
    sender.AddSession(id);
    if (!WaitFor([&] { return pair.OwnsStream(side, control + 1); }))
        return false;
    for (const auto& [stream, type] : {std::pair{control, 25u}, {control + 1, 26u}}) {
        auto announcement = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassMeeting);
        announcement->SetParamBuffer(1, pair[side].participant.ToBuffer());
        announcement->SetParamU32(3, stream);
        announcement->SetParamU32(100, type);
        announcement->SetParamU32(4, 0);
        pair[side].manager->Received_MeetingCommand(announcement);
        auto notice = std::make_shared<rdhelper::BCommand>(3, rdhelper::BCommand::ClassMeeting);
        notice->SetParamBuffer(1, pair[rdtest::PseudoSocketPair::B].participant.ToBuffer());
        notice->SetParamU32(3, stream);
        notice->SetParamU8(100, 1);
        notice->SetParamU32(4, 0);
        pair[side].manager->Received_MeetingCommand(notice);
    }
    return true;
}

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
    RawEncoders(const RawEncoders&) = delete;
    RawEncoders& operator=(const RawEncoders&) = delete;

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

// The receiving session, listing the partners (participants 100 and on) as the service has
// synchronised them.
inline std::shared_ptr<BenchSession> ListingSession(uint32_t sessionId, int participants)
{
    using rdhelper::ParticipantIdentifier;
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = sessionId;
    auto manager = std::make_shared<rdshared::CParticipantManager>();
    manager->SetConnectParams(params);
    manager->SetMyParticipantIdentifier(ParticipantIdentifier(sessionId, 1));
    params->ParticipantManager = manager;
    manager->MarkFullSynchronisationStarted();
    for (int i = 0; i < participants; ++i)
        manager->AddParticipant(*rdtest::meeting::Participant(ParticipantIdentifier(sessionId, 100 + i), 0, L"P"));
    manager->SynchronizationComplete();
    return std::make_shared<BenchSession>(params);
}

// A partner's tone, encoded once: its description and `frames` data commands with rising numbers.
struct Partner {
    Partner(int index, const rdhelper::ParticipantIdentifier& id, int frames)
    {
        using rdhelper::BCommand;
        namespace VoIPV3 = rdmultimedia::VoIPV3;
        rdmultimedia::OpusInitData opus;
        opus.frameSize = kFrame;
        opus.sampleRate = kRate;
        opus.channels = 1;
        opus.quality = 30000;
        opus.framesPerPacket = 1;
        opus.inbandFec = true;
        init = std::make_shared<BCommand>(VoIPV3::kInitCommand);
        std::shared_ptr<rdmultimedia::IAudioCodec> encoder;
        rdmultimedia::CreateAudioCodec(encoder, init, 6, opus);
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
        for (int f = 0; f < frames; ++f) {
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
    std::shared_ptr<rdhelper::BCommand> init;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::shared_ptr<rdhelper::BCommand>> commands;
};

// The receive chain's yardstick: a decoder per partner and a saturating sum of their frames.
class RawMix {
public:
    explicit RawMix(const std::vector<Partner>& partners)
        : m_partners(partners), m_pcm(partners.size() * kFrame), m_out(kFrame)
    {
        for (std::size_t i = 0; i < partners.size(); ++i) {
            int error = 0;
            m_decoders.push_back(opus_decoder_create(kRate, 1, &error));
        }
    }
    ~RawMix()
    {
        for (OpusDecoder* decoder : m_decoders)
            opus_decoder_destroy(decoder);
    }
    RawMix(const RawMix&) = delete;
    RawMix& operator=(const RawMix&) = delete;

    void Frame()
    {
        const std::size_t participants = m_partners.size();
        for (std::size_t i = 0; i < participants; ++i) {
            const std::vector<uint8_t>& packet = m_partners[i].packets[size_t(m_next % kDistinctPackets)];
            opus_decode(m_decoders[i], packet.data(), int32_t(packet.size()), m_pcm.data() + i * kFrame, kFrame, 0);
        }
        ++m_next;
        int32_t sum[kFrame] = {};
        for (std::size_t i = 0; i < participants; ++i)
            for (int n = 0; n < kFrame; ++n)
                sum[n] += m_pcm[i * kFrame + size_t(n)];
        for (int n = 0; n < kFrame; ++n)
            m_out[size_t(n)] = int16_t(std::clamp(sum[n], -32768, 32767));
        benchmark::DoNotOptimize(m_out.data());
    }

private:
    const std::vector<Partner>& m_partners;
    std::vector<OpusDecoder*> m_decoders;
    std::vector<int16_t> m_pcm;
    std::vector<int16_t> m_out;
    int m_next = 0;
};

// The calling thread, and every thread it starts from now on, on the core it runs on.
inline void StayOnOneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

} // namespace rdbench::voice
