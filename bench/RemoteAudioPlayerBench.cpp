// The remote-audio player's pull path beside the libraries it wraps, in the same run: one 23-frame
// packet of 48 kHz stereo Opus at 125 kbit/s put into the player and a request of the packet's
// length served by FetchFrame (lazy decode through the jitter buffer and the sample ring), beside
// raw jitter_buffer_put, jitter_buffer_get and tick with 23 opus_decode calls straight into the
// output. "ours_over_yardstick" above 0.83 is within 1.2 times the libraries' own time.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "core/BCommand.h"
#include "media/audio/IAudioPlaybackInstance.h"
#include "media/remoteaudio/CRemoteAudioPlayer.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"

#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex_jitter.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr int kFrameSamples = 120; // 2.5 ms per channel
constexpr int kFrames = 23;
constexpr int kPacketSamples = kFrames * kFrameSamples * kChannels;
constexpr int kBitRate = 125000;
constexpr int kPackets = 64;
constexpr int kCallsPerBatch = 20;

std::vector<std::vector<uint8_t>> EncodedPackets()
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, kChannels, OPUS_APPLICATION_AUDIO, &error);
    if (!encoder)
        throw std::runtime_error("no Opus encoder");
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kBitRate));
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> pcm(kFrameSamples * kChannels);
    std::vector<uint8_t> frame(1500);
    uint64_t t = 0;
    for (int p = 0; p < kPackets; ++p) {
        std::vector<uint8_t> packet = {uint8_t(kFrames), 0};
        for (int f = 0; f < kFrames; ++f) {
            for (int i = 0; i < kFrameSamples; ++i, ++t) {
                const double s = std::sin(2 * M_PI * 440 * double(t) / 48000) + 0.3 * std::sin(2 * M_PI * 3100 * double(t) / 48000);
                pcm[i * 2] = int16_t(7000 * s);
                pcm[i * 2 + 1] = int16_t(5000 * s);
            }
            const int length = opus_encode(encoder, pcm.data(), kFrameSamples, frame.data(), int(frame.size()));
            packet.push_back(uint8_t(length));
            packet.push_back(uint8_t(length >> 8));
            packet.insert(packet.end(), frame.begin(), frame.begin() + length);
        }
        packets.push_back(std::move(packet));
    }
    opus_encoder_destroy(encoder);
    return packets;
}

std::shared_ptr<rdhelper::BCommand> InitCommand()
{
    auto command = std::make_shared<rdhelper::BCommand>(74, uint8_t(rdhelper::BCommand::ClassSession));
    command->SetParamU32(1, 6);
    command->SetParamU32(2, kFrameSamples * kChannels);
    command->SetParamU32(3, kChannels);
    command->SetParamU32(4, 48000);
    command->SetParamU32(5, kFrames);
    return command;
}

void BM_RemoteAudioPlayerFetchFrame(benchmark::State& state)
{
    rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    const auto packets = EncodedPackets();
    std::vector<rdhelper::ByteArrayTuple> payloads;
    for (const auto& packet : packets) {
        auto payload = rdhelper::ByteArrayTuple::Allocate(uint32_t(packet.size()));
        std::memcpy(payload.data.get(), packet.data(), packet.size());
        payloads.push_back(payload);
    }
    rdmultimedia::CRemoteAudioPlayer player({48000, 16, kChannels, 2}, InitCommand());
    if (!player.IsInitialised())
        throw std::runtime_error("player not initialised");
    std::vector<int16_t> out(kPacketSamples);
    uint32_t oursId = 1;

    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, kChannels, &error);
    JitterBuffer* jitter = jitter_buffer_init(kPacketSamples);
    spx_int32_t margin = kPacketSamples, lateRate = 1;
    jitter_buffer_ctl(jitter, JITTER_BUFFER_SET_MARGIN, &margin);
    jitter_buffer_ctl(jitter, JITTER_BUFFER_SET_MAX_LATE_RATE, &lateRate);
    std::vector<char> taken(kFrames * 4 + kPacketSamples * 2 + 4);
    uint32_t rawId = 1;

    rdbench::RunPairedBatches(
        state, kCallsPerBatch, kPacketSamples * 2,
        [&] {
            player.AddPacket(payloads[oursId % kPackets], oursId);
            ++oursId;
            player.FetchFrame({out.data(), false, kPacketSamples / kChannels, 2 * kChannels});
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            const auto& packet = packets[rawId % kPackets];
            JitterBufferPacket in{};
            in.data = const_cast<char*>(reinterpret_cast<const char*>(packet.data()));
            in.len = uint32_t(packet.size());
            in.timestamp = rawId * kPacketSamples;
            in.span = kPacketSamples;
            jitter_buffer_put(jitter, &in);
            ++rawId;
            JitterBufferPacket got{};
            got.data = taken.data();
            got.len = uint32_t(taken.size());
            const int result = jitter_buffer_get(jitter, &got, kPacketSamples, nullptr);
            jitter_buffer_tick(jitter);
            const auto* bytes = reinterpret_cast<const uint8_t*>(taken.data());
            std::size_t at = 2;
            for (int f = 0; f < kFrames; ++f) {
                int16_t* pcm = out.data() + f * kFrameSamples * kChannels;
                if (result == JITTER_BUFFER_OK) {
                    const int length = bytes[at] | (bytes[at + 1] << 8);
                    benchmark::DoNotOptimize(opus_decode(decoder, bytes + at + 2, length, pcm, kFrameSamples, 0));
                    at += 2 + std::size_t(length);
                } else {
                    benchmark::DoNotOptimize(opus_decode(decoder, nullptr, 0, pcm, kFrameSamples, 0));
                }
            }
            benchmark::DoNotOptimize(out.data());
        });
    jitter_buffer_destroy(jitter);
    opus_decoder_destroy(decoder);
}

} // namespace

BENCHMARK(BM_RemoteAudioPlayerFetchFrame)->Iterations(400)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv,
        {{"BM_RemoteAudioPlayerFetchFrame", "player AddPacket + FetchFrame of one packet beside jitter_buffer_get + opus_decode",
          1.2}});
}
