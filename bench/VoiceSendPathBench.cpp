// The send path's steps per 20 ms voice frame, each beside its yardstick in the same run
// ("ours_over_yardstick" is the yardstick's time over ours):
// - BM_SenderFrame: noise gate, Speex preprocessor and the version-3 Opus encoder as the capture
//   pipeline and the format channel chain them, beside raw speex_preprocess_run and opus_encode
//   on the same frames; above 0.91 is within 1.1 times.
// - BM_FanOut/N: one frame encoded and handed to N version-1 command senders (N = 1, 8, 32),
//   beside one opus_encode and N memcpy of the packet; above 0.67 is within 1.5 times. "copies"
//   counts the commands whose frame parameter was not the frame's own block: 0.
// - BM_RemoteAudioDecode: the remote-audio decoder step on 48 kHz Opus packets beside raw
//   opus_decode of the same packets; above 0.95 is an overhead below 5%.
#include "support/PairedBatches.h"

#include "core/BCommand.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"
#include "media/codecs/SpeexPreprocessor.h"
#include "media/pipeline/NoiseGateHysteresis.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/remoteaudio/RemoteAudioDecoderProcessor.h"
#include "media/voip/VoIPV1BCommandSender.h"
#include "media/voip/VoiceSenderEncodingPipeline.h"
#include "session/CPseudoSocket.h"

#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace rdmultimedia;

// 320 samples are 20 ms at 16 kHz, and 50 frames hold the 16000 samples that Speech(kRate, kRate)
// returns. Indexes are taken modulo kFrames so that they stay inside that buffer.
constexpr int kRate = 16000;
constexpr int kFrame = 320;
constexpr int kFrames = 50;
constexpr int kCallsPerBatch = 10;

// One second of speech-like sound: a vowel's harmonics under a slow envelope, with pauses.
std::vector<int16_t> Speech(int rate, int samples)
{
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        // The negative half of the 1.5 Hz sine is cut to zero, so sound and digital silence
        // alternate every third of a second: voiced to 0.33 s, silent to 0.67 s, voiced again to 1
        // s.
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 1.5 * t));
        double value = 0;
        for (int h = 1; h <= 6; ++h)
            value += std::sin(2 * M_PI * 140 * h * t) / h;
        // The six harmonics weighted 1/h add up to at most 2.45, so the peak stays below 6000 ×
        // 2.45 = 14700 and the cast to int16_t cannot overflow.
        pcm[size_t(i)] = int16_t(6000 * envelope * value);
    }
    return pcm;
}

// Each call makes a new frame with its own copy of the samples, so processing further down the
// chain cannot change pcm. Index 50 wraps to frame 0. For the sender chain this allocation and
// copy are part of the measured time.
std::shared_ptr<AudioFrameMonoPCMInt16> FrameOf(const std::vector<int16_t>& pcm, int index)
{
    auto frame = AudioFrameMonoPCMInt16::Create(kRate, kFrame);
    std::memcpy(frame->SampleData(), pcm.data() + size_t(index % kFrames) * kFrame, kFrame * 2);
    frame->SetFrameState(1);
    return frame;
}

// Our chain in the order the capture pipeline and the format channel run it, on one thread.
struct SenderChain {
    SenderChain()
    {
        // The gate is forced open so that the silent stretches are encoded too, as RawSender
        // encodes every frame it takes.
        gate->SetForceOpen(true);
        // This call also fills tail, the last filter of the encoding chain, so the output port can
        // be connected to tail only afterwards.
        encoder = CreateVoiceSenderEncodingPipeline(VoIP_V3, AudioFrameMonoPCMInt16::MonoType(kRate, kFrame), tail,
                                                    factory, init);
        tail->SetOutput(std::make_shared<MultimediaPipeline::PipeInputPort>(
            [this](const MultimediaPipeline::DataPtr& item) { benchmark::DoNotOptimize(last = item); }));
        // The gate's output drives the rest: one gate->Process call runs the preprocessor on the
        // item and passes the result to the encoder. The ports capture this, so a SenderChain must
        // stay where it was built and not be copied.
        gate->SetOutput(std::make_shared<MultimediaPipeline::PipeInputPort>(
            [this](const MultimediaPipeline::DataPtr& item) { encoder->Process(preprocessor.Process(item)); }));
    }
    void Frame() { gate->Process(FrameOf(speech, next++)); }

    // The factory gets no thread pool. It is declared before the filters and so destroyed after
    // them.
    MultimediaPipeline::PipelineFactory factory{nullptr, true};
    std::shared_ptr<NoiseGateHysteresis> gate = std::make_shared<NoiseGateHysteresis>(kRate);
    SpeexPreprocessor preprocessor{kRate, kFrame};
    std::shared_ptr<MultimediaPipeline::IFilter> encoder, tail;
    std::shared_ptr<rdhelper::BCommand> init;
    MultimediaPipeline::DataPtr last;
    const std::vector<int16_t> speech = Speech(kRate, kRate);
    int next = 0;
};

struct RawSender {
    RawSender()
    {
        int error = 0;
        opus = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
        // Bitrate, error correction and expected loss should match those of the chain's version-3
        // encoder, otherwise the ratio would reflect different encoder work. At 30000 bit/s a 20
        // ms frame averages about 75 bytes, far below the 1500 of packet.
        opus_encoder_ctl(opus, OPUS_SET_BITRATE(30000));
        opus_encoder_ctl(opus, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(opus, OPUS_SET_PACKET_LOSS_PERC(20));
        // The frame size comes first here, while the SpeexPreprocessor member of SenderChain takes
        // the rate first.
        preprocess = speex_preprocess_state_init(kFrame, kRate);
        int on = 1, target = 12000, gain = 15;
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_AGC, &on);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_AGC_TARGET, &target);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &gain);
    }
    ~RawSender()
    {
        opus_encoder_destroy(opus);
        speex_preprocess_state_destroy(preprocess);
    }
    int Frame()
    {
        // The preprocessor works in place, so it gets a copy and speech stays the same for the
        // next round.
        std::memcpy(work, speech.data() + size_t(next++ % kFrames) * kFrame, sizeof work);
        speex_preprocess_run(preprocess, work);
        return opus_encode(opus, work, kFrame, packet, sizeof packet);
    }

    OpusEncoder* opus = nullptr;
    SpeexPreprocessState* preprocess = nullptr;
    const std::vector<int16_t> speech = Speech(kRate, kRate);
    int16_t work[kFrame] = {};
    unsigned char packet[1500] = {};
    int next = 0;
};

void BM_SenderFrame(benchmark::State& state)
{
    SenderChain ours;
    RawSender raw;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, kFrame * 2, [&] { ours.Frame(); }, [&] { benchmark::DoNotOptimize(raw.Frame()); },
        rdbench::NoUntimedStep{});
}
BENCHMARK(BM_SenderFrame)->Unit(benchmark::kMicrosecond);

// A session's socket that takes every command and notes whether its frame was the sender's block.
struct CountingSocket : rdshared::CPseudoSocket {
    // Nothing is sent; the command is accepted and its frame parameter compared by address. A
    // different address means that the bytes were copied on the way, even if their content is
    // equal.
    bool Send(rdhelper::BCommand& command, uint32_t, uint32_t, ReplyCallback, uint32_t) override
    {
        const auto bytes = command.GetParam(VoIPV1BCommandSender::kParamFrame);
        copies += bytes.data.get() != expected;
        benchmark::DoNotOptimize(bytes.length);
        return true;
    }
    // A borrowed pointer to the block of the frame in progress. BM_FanOut sets it before the
    // senders run, and the block outlives their calls.
    const uint8_t* expected = nullptr;
    int64_t copies = 0;
};

void BM_FanOut(benchmark::State& state)
{
    const int sessions = int(state.range(0));
    const auto speech = Speech(kRate, kRate);
    int error = 0;
    // Opus encoders carry state from frame to frame, so each side has its own and both see the
    // same sequence of frames.
    OpusEncoder* const ours = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    OpusEncoder* const raw = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<std::shared_ptr<CountingSocket>> sockets;
    std::vector<std::shared_ptr<VoIPV1BCommandSender>> senders;
    for (int i = 0; i < sessions; ++i) {
        sockets.push_back(std::make_shared<CountingSocket>());
        senders.push_back(std::make_shared<VoIPV1BCommandSender>(sockets.back(), nullptr));
    }
    std::vector<std::vector<unsigned char>> copiesOut(size_t(sessions), std::vector<unsigned char>(1500));
    unsigned char rawPacket[1500];
    int next = 0, rawNext = 0;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, kFrame * 2,
        [&] {
            auto block = rdhelper::ByteArrayTuple::Allocate(1500);
            const int length =
                opus_encode(ours, speech.data() + size_t(next++ % kFrames) * kFrame, kFrame, block.data.get(), 1500);
            // opus_encode returns a negative code on failure, which becomes length 0 here. The
            // length is set before the block is handed over, so the frame carries the packet's
            // size and not the 1500 bytes allocated.
            block.length = uint32_t(std::max(length, 0));
            auto frame = std::make_shared<AudioFrameEncoded>();
            frame->SetEncodedData(block);
            // All sockets learn the new address before any sender runs, because each frame has a
            // newly allocated block and a stale address would count as a copy.
            for (auto& socket : sockets)
                socket->expected = block.data.get();
            for (const auto& sender : senders)
                sender->Process(frame);
        },
        [&] {
            const int length =
                opus_encode(raw, speech.data() + size_t(rawNext++ % kFrames) * kFrame, kFrame, rawPacket, sizeof rawPacket);
            for (auto& out : copiesOut)
                std::memcpy(out.data(), rawPacket, size_t(std::max(length, 0)));
            benchmark::DoNotOptimize(copiesOut.data());
        },
        rdbench::NoUntimedStep{});
    // The sum covers all sessions and calls: with 8 sessions, one copied frame parameter per
    // command would add 8 for each frame.
    int64_t copies = 0;
    for (const auto& socket : sockets)
        copies += socket->copies;
    state.counters["copies"] = double(copies);
    opus_encoder_destroy(ours);
    opus_encoder_destroy(raw);
}
BENCHMARK(BM_FanOut)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

constexpr int kRemoteRate = 48000;
// 960 samples are 20 ms at 48 kHz, so the 48000 samples of music give exactly kFrames packets.
constexpr int kRemoteFrame = 960;

// Parameters 2 and 4 carry the frame length and the rate. They have to agree with the encoder that
// makes the packets and with the MonoType given to the decoder processor.
std::shared_ptr<rdhelper::BCommand> OpusDescription()
{
    auto command = std::make_shared<rdhelper::BCommand>(74);
    command->SetParamU32(1, 6);
    command->SetParamU32(2, kRemoteFrame);
    command->SetParamU32(3, 1);
    command->SetParamU32(4, kRemoteRate);
    command->SetParamU32(5, 1);
    return command;
}

void BM_RemoteAudioDecode(benchmark::State& state)
{
    // The partner's packets: one Opus frame of 20 ms in each block.
    const auto music = Speech(kRemoteRate, kRemoteRate);
    int error = 0;
    OpusEncoder* const encoder = opus_encoder_create(kRemoteRate, 1, OPUS_APPLICATION_AUDIO, &error);
    std::vector<std::shared_ptr<AudioFrameEncoded>> packets;
    std::vector<std::vector<unsigned char>> rawPackets;
    for (int k = 0; k < kFrames; ++k) {
        unsigned char bytes[1500];
        const int length =
            opus_encode(encoder, music.data() + size_t(k) * kRemoteFrame, kRemoteFrame, bytes, sizeof bytes);
        // The raw decoder gets the bare Opus packet, while our decoder gets the same bytes inside
        // a CEncodedAudioData buffer. Our time thus includes unpacking that buffer.
        rawPackets.emplace_back(bytes, bytes + std::max(length, 0));
        CEncodedAudioData block;
        block.AddFrame(bytes, uint32_t(std::max(length, 0)));
        const auto [size, data] = block.GetBuffer();
        // The bytes are copied into a tuple of their own, because block is destroyed at the end of
        // each pass while the packets are used until the benchmark ends.
        auto tuple = rdhelper::ByteArrayTuple::Allocate(size);
        std::memcpy(tuple.data.get(), data, size);
        auto packet = std::make_shared<AudioFrameEncoded>();
        packet->SetEncodedData(tuple);
        packet->SetFrameState(1);
        packets.push_back(packet);
    }
    opus_encoder_destroy(encoder);
    std::shared_ptr<IAudioCodec> codec;
    CreateAudioCodecFromDescription(codec, OpusDescription());
    // This check comes after the encoder is destroyed and before the raw decoder is created, so
    // the early return leaves no Opus state behind.
    if (!codec) {
        state.SkipWithError("no Opus decoder");
        return;
    }
    RemoteAudioDecoderProcessor decoder(codec, AudioFrameMonoPCMInt16::MonoType(kRemoteRate, kRemoteFrame));
    OpusDecoder* const raw = opus_decoder_create(kRemoteRate, 1, &error);
    std::vector<int16_t> out(kRemoteFrame);
    int next = 0, rawNext = 0;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, kRemoteFrame * 2,
        [&] { benchmark::DoNotOptimize(decoder.Process(packets[size_t(next++ % kFrames)])); },
        [&] {
            // Both sides decode the packets in the same order and jump from packet 49 back to 0
            // alike, so their decoder states go through the same history.
            const auto& packet = rawPackets[size_t(rawNext++ % kFrames)];
            benchmark::DoNotOptimize(opus_decode(raw, packet.data(), int(packet.size()), out.data(), kRemoteFrame, 0));
        },
        rdbench::NoUntimedStep{});
    opus_decoder_destroy(raw);
}
BENCHMARK(BM_RemoteAudioDecode)->Unit(benchmark::kMicrosecond);

} // namespace

// The stock main applies no target table, so the limits named at the top are to be read from the
// reported counters.
BENCHMARK_MAIN();
