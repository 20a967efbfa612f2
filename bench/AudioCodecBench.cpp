// The codec steps of the voice pipelines beside the libraries they wrap, in the same run: version-3
// encoding of 20 ms at 16 kHz and 30 kbit/s through the encoder step beside raw opus_encode (with
// the step's allocations per frame counted), decoding, error-correction decoding and concealment
// through the decoder step beside raw opus_decode, and version-1 Speex packets of 4 × 320 samples
// through both steps beside raw speex_encode_int and speex_decode_int. "ours_over_yardstick"
// above 0.91 is within 1.1 times the library's own time.
#include "support/CountingAllocator.h"
#include "support/PairedBatches.h"

#include "core/BCommand.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/AudioDecoderProcessor.h"
#include "media/codecs/AudioEncoderProcessor.h"

#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using MultimediaPipeline::DataPtr;
using rdmultimedia::AudioFrameEncoded;
using rdmultimedia::AudioFrameMonoPCMInt16;

// At 16 kHz, 320 samples last 20 ms, so an Opus call covers 20 ms and a Speex call, at 4 × 320 =
// 1280 samples, covers 80 ms. The 50 prepared frames are therefore one second of signal for Opus
// and four for Speex.
constexpr int kRate = 16000;
constexpr int kOpusSamples = 320;
constexpr int kSpeexFrames = 4;
constexpr int kSpeexSamples = 320 * kSpeexFrames;
constexpr int kFrames = 50;
constexpr int kBitRate = 30000;
constexpr int kCallsPerBatch = 50;

// The phase 300t + 1100t² has the derivative 300 + 2200t, which is the pitch in Hz: the second of
// signal used for Opus sweeps from 300 to 2500 Hz. The peak of 8000 stays well inside the int16_t
// range.
std::vector<int16_t> Chirp(size_t samples)
{
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double t = double(i) / kRate;
        out[i] = int16_t(8000 * std::sin(2 * M_PI * (300 * t + 1100 * t * t)));
    }
    return out;
}

// One continuous chirp is cut into kFrames pieces, so consecutive frames join without a phase jump
// and an encoder with state sees a running signal. With 320 samples, frame 2 receives samples 640
// to 959. Only the wrap from the last frame back to the first breaks the continuity.
std::vector<std::shared_ptr<AudioFrameMonoPCMInt16>> Frames(uint32_t samples)
{
    const std::vector<int16_t> chirp = Chirp(size_t(samples) * kFrames);
    std::vector<std::shared_ptr<AudioFrameMonoPCMInt16>> frames;
    for (int i = 0; i < kFrames; ++i) {
        auto frame = std::make_shared<AudioFrameMonoPCMInt16>(kRate, samples);
        std::copy(chirp.begin() + long(i) * samples, chirp.begin() + long(i + 1) * samples, frame->SampleData());
        frames.push_back(frame);
    }
    return frames;
}

// For Opus, quality carries the bit rate in bit/s. The bit rate, application and error-correction
// setting have counterparts in RawOpusEncoder; change both together, or the ratio compares
// different work.
rdmultimedia::OpusInitData VoiceInit()
{
    rdmultimedia::OpusInitData init;
    init.frameSize = kOpusSamples;
    init.sampleRate = kRate;
    init.channels = 1;
    init.quality = kBitRate;
    init.framesPerPacket = 1;
    init.application = rdmultimedia::OpusInitData::kApplicationVoice;
    init.inbandFec = true;
    return init;
}

// The encoder the version-3 pipeline makes, and its description.
std::shared_ptr<rdmultimedia::IAudioCodec> OpusVoiceEncoder(std::shared_ptr<rdhelper::BCommand>& description)
{
    description = std::make_shared<rdhelper::BCommand>(84);
    std::shared_ptr<rdmultimedia::IAudioCodec> codec;
    rdmultimedia::CreateAudioCodec(codec, description, rdmultimedia::AudioCodecType::Opus, VoiceInit());
    // Opus spends bits on in-band error correction only when it expects loss, so the FEC flag
    // alone would not be enough. RawOpusEncoder sets the same 20 percent.
    codec->SetPacketLossPercentage(20);
    return codec;
}

// The caller owns the encoder and must release it with opus_encoder_destroy.
OpusEncoder* RawOpusEncoder()
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kBitRate));
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(20));
    return encoder;
}

void OpusEncode(benchmark::State& state)
{
    std::shared_ptr<rdhelper::BCommand> description;
    rdmultimedia::AudioEncoderProcessor step(OpusVoiceEncoder(description));
    OpusEncoder* raw = RawOpusEncoder();
    const auto frames = Frames(kOpusSamples);
    // This is a size in bytes, although it reuses the sample count. At 30 kbit/s a 20 ms frame
    // averages 30000 × 0.02 / 8 = 75 bytes, so 320 leaves ample room for larger packets.
    std::vector<uint8_t> packet(kOpusSamples);
    int oursAt = 0, rawAt = 0;
    size_t calls = 0;
    size_t allocations = 0;
    // The two sides keep separate positions in the same frames, so each encoder meets them in
    // order whatever the sequence of the batches. Call 51 wraps to frame 0.
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, kOpusSamples * 2,
        [&] {
            const size_t before = rdbench::g_allocations;
            DataPtr encoded = step.Process(frames[oursAt++ % kFrames]);
            benchmark::DoNotOptimize(encoded);
            // Dropping the packet before the counter is read again keeps its release within the
            // measured step. Taking the difference around the step leaves out allocations made
            // between calls.
            encoded.reset();
            allocations += rdbench::g_allocations - before;
            ++calls;
        },
        [&] {
            const auto& frame = *frames[rawAt++ % kFrames];
            benchmark::DoNotOptimize(opus_encode(raw, frame.SampleData(), kOpusSamples, packet.data(), kOpusSamples));
        });
    state.counters["allocations_per_frame"] = calls ? double(allocations) / double(calls) : 0;
    opus_encoder_destroy(raw);
}

// One encoder takes the frames in order, because a packet's error-correction data describes the
// frame before it. Encoding them separately or shuffled would leave mode 1 of OpusDecode without
// matching data.
std::vector<std::shared_ptr<AudioFrameEncoded>> OpusPackets()
{
    std::shared_ptr<rdhelper::BCommand> description;
    rdmultimedia::AudioEncoderProcessor step(OpusVoiceEncoder(description));
    std::vector<std::shared_ptr<AudioFrameEncoded>> packets;
    for (const auto& frame : Frames(kOpusSamples)) {
        auto packet = std::static_pointer_cast<AudioFrameEncoded>(step.Process(frame));
        packet->SetFrameState(1);
        packets.push_back(packet);
    }
    return packets;
}

// mode 0 decodes, 1 decodes the packet's error-correction data, 2 conceals a loss.
void OpusDecode(benchmark::State& state)
{
    const int mode = int(state.range(0));
    std::shared_ptr<rdhelper::BCommand> description;
    // Called only for the description it fills, from which the decoder is then created; the
    // returned encoder is dropped at once.
    OpusVoiceEncoder(description);
    std::shared_ptr<rdmultimedia::IAudioCodec> codec;
    rdmultimedia::CreateAudioCodecFromDescription(codec, description);
    rdmultimedia::AudioDecoderProcessor step(codec, kOpusSamples, [] { return int64_t(1); });
    int error = 0;
    OpusDecoder* raw = opus_decoder_create(kRate, 1, &error);
    auto packets = OpusPackets();
    // The packets are marked once, before timing. Mode 1 asks the step for the error-correction
    // data, and mode 2 sets frame state 2, so the step conceals although the packet still holds
    // its bytes.
    for (auto& packet : packets) {
        packet->SetDecodeFromNextPacket(mode == 1 ? 1 : 0);
        packet->SetFrameState(mode == 2 ? 2 : 1);
    }
    std::vector<int16_t> pcm(kOpusSamples);
    int oursAt = 0, rawAt = 0;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, kOpusSamples * 2,
        [&] {
            DataPtr decoded = step.Process(packets[oursAt++ % kFrames]);
            benchmark::DoNotOptimize(decoded);
        },
        [&] {
            const auto& packet = *packets[rawAt++ % kFrames];
            // opus_decode takes a null packet of length 0 as a loss. Mode 0 thus passes bytes with
            // flag 0, mode 1 bytes with flag 1, and mode 2 null with flag 0. For the last two, the
            // frame size must equal the missing duration, here 320 samples.
            const uint8_t* bytes = mode == 2 ? nullptr : packet.GetEncodedData().data.get();
            benchmark::DoNotOptimize(opus_decode(raw, bytes, mode == 2 ? 0 : int32_t(packet.GetEncodedData().length), pcm.data(),
                                                 kOpusSamples, mode == 1 ? 1 : 0));
        });
    opus_decoder_destroy(raw);
}

// The library's encoder and decoder as the Speex codec sets them up with the default settings.
struct RawSpeex {
    RawSpeex()
    {
        speex_bits_init(&encoderBits);
        speex_bits_init(&decoderBits);
        encoder = speex_encoder_init(&speex_wb_mode);
        int complexity = 4, vbr = 1, bitRate = 2048 * 8, vad = 1, dtx = 1, quality = 5, enhance = 1;
        // The library reads the VBR quality through a float pointer, unlike the other settings
        // here, which are ints.
        float vbrQuality = 5;
        speex_encoder_ctl(encoder, SPEEX_SET_COMPLEXITY, &complexity);
        speex_encoder_ctl(encoder, SPEEX_SET_VBR_QUALITY, &vbrQuality);
        speex_encoder_ctl(encoder, SPEEX_SET_VBR, &vbr);
        speex_encoder_ctl(encoder, SPEEX_SET_BITRATE, &bitRate);
        speex_encoder_ctl(encoder, SPEEX_SET_VAD, &vad);
        speex_encoder_ctl(encoder, SPEEX_SET_DTX, &dtx);
        decoder = speex_decoder_init(&speex_wb_mode);
        speex_decoder_ctl(decoder, SPEEX_SET_QUALITY, &quality);
        speex_decoder_ctl(decoder, SPEEX_SET_ENH, &enhance);
    }
    // The struct owns its codec states and bit buffers through raw handles, so an instance must
    // not be copied: each copy would release them again.
    ~RawSpeex()
    {
        speex_bits_destroy(&encoderBits);
        speex_bits_destroy(&decoderBits);
        speex_encoder_destroy(encoder);
        speex_decoder_destroy(decoder);
    }
    // Needs 1280 samples at pcm. The reset starts a new packet, then four frames are appended to
    // one bit stream with no lengths between them. Returns the bytes written, at most capacity.
    int Encode(const int16_t* pcm, char* out, int capacity)
    {
        speex_bits_reset(&encoderBits);
        for (int i = 0; i < kSpeexFrames; ++i)
            speex_encode_int(encoder, const_cast<int16_t*>(pcm) + i * 320, &encoderBits);
        return speex_bits_write(&encoderBits, out, capacity);
    }
    // Loading the packet replaces the previous bits; each decode call then continues where the
    // last one stopped, so the frames must be read in order. pcm must hold 1280 samples.
    void Decode(const uint8_t* packet, int length, int16_t* pcm)
    {
        speex_bits_read_from(&decoderBits, reinterpret_cast<const char*>(packet), length);
        for (int i = 0; i < kSpeexFrames; ++i)
            speex_decode_int(decoder, &decoderBits, pcm + i * 320);
    }

    SpeexBits encoderBits, decoderBits;
    void* encoder;
    void* decoder;
};

std::shared_ptr<rdmultimedia::IAudioCodec> SpeexEncoder(std::shared_ptr<rdhelper::BCommand>& description)
{
    std::shared_ptr<rdmultimedia::IAudioCodec> codec;
    rdmultimedia::CreateAudioCodec(codec, description, rdmultimedia::AudioCodecType::Speex, kSpeexFrames);
    return codec;
}

void SpeexEncode(benchmark::State& state)
{
    std::shared_ptr<rdhelper::BCommand> description;
    rdmultimedia::AudioEncoderProcessor step(SpeexEncoder(description));
    RawSpeex raw;
    const auto frames = Frames(kSpeexSamples);
    std::vector<char> packet(kSpeexSamples * 76);
    int oursAt = 0, rawAt = 0;
    size_t calls = 0, allocations = 0;
    // Integer division gives 12 calls per batch. Each carries four times the audio of an Opus
    // call, so a batch covers 960 ms, close to the 1000 ms of an Opus batch.
    rdbench::RunPairedBatches(
        state, kCallsPerBatch / 4, kSpeexSamples * 2,
        [&] {
            const size_t before = rdbench::g_allocations;
            DataPtr encoded = step.Process(frames[oursAt++ % kFrames]);
            benchmark::DoNotOptimize(encoded);
            encoded.reset();
            allocations += rdbench::g_allocations - before;
            ++calls;
        },
        [&] { benchmark::DoNotOptimize(raw.Encode(frames[rawAt++ % kFrames]->SampleData(), packet.data(), int(packet.size()))); });
    state.counters["allocations_per_frame"] = calls ? double(allocations) / double(calls) : 0;
}

void SpeexDecode(benchmark::State& state)
{
    std::shared_ptr<rdhelper::BCommand> description;
    rdmultimedia::AudioEncoderProcessor encoder(SpeexEncoder(description));
    std::vector<std::shared_ptr<AudioFrameEncoded>> packets;
    // Encoding happens before the timing and through a single encoder, so the packets form one
    // continuous stream for both decoders.
    for (const auto& frame : Frames(kSpeexSamples)) {
        auto packet = std::static_pointer_cast<AudioFrameEncoded>(encoder.Process(frame));
        packet->SetFrameState(1);
        packets.push_back(packet);
    }
    std::shared_ptr<rdmultimedia::IAudioCodec> codec;
    // The description must already have been through SpeexEncoder above, so that the decoder
    // matches the packets.
    rdmultimedia::CreateAudioCodecFromDescription(codec, description);
    rdmultimedia::AudioDecoderProcessor step(codec, kSpeexSamples, [] { return int64_t(1); });
    RawSpeex raw;
    std::vector<int16_t> pcm(kSpeexSamples);
    int oursAt = 0, rawAt = 0;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch / 4, kSpeexSamples * 2,
        [&] {
            DataPtr decoded = step.Process(packets[oursAt++ % kFrames]);
            benchmark::DoNotOptimize(decoded);
        },
        [&] {
            const auto& packet = *packets[rawAt++ % kFrames];
            raw.Decode(packet.GetEncodedData().data.get(), int(packet.GetEncodedData().length), pcm.data());
            // Decode returns nothing, so the output buffer is handed over to keep the result in
            // use.
            benchmark::DoNotOptimize(pcm.data());
        });
}

} // namespace

BENCHMARK(OpusEncode)->Unit(benchmark::kMicrosecond);
// Each Arg is a separate run whose value arrives as state.range(0); the argument name makes the
// mode readable in the results.
BENCHMARK(OpusDecode)->Arg(0)->Arg(1)->Arg(2)->ArgName("decode0_fec1_conceal2")->Unit(benchmark::kMicrosecond);
BENCHMARK(SpeexEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpeexDecode)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
