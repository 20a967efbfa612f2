// The remote-audio capture processor's encoding path beside libopus, in the same run: one packet
// of 23 frames of 2.5 ms of 48 kHz stereo at 125 kbit/s taken from a capture source, gated and
// encoded by GetEncodedData, beside 23 raw opus_encode calls on the same 57.5 ms of sound.
// "ours_over_yardstick" above 0.91 is within 1.1 times the library's own time.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "core/BCommand.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/audio/CPCMAudioData.h"
#include "media/remoteaudio/CRemoteAudioCaptureProcessor.h"
#include "media/remoteaudio/RemoteAudioCommands.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr int kFrameSamples = 120; // per channel
constexpr int kFrames = 23;
constexpr int kPacketSamples = kFrames * kFrameSamples * kChannels;
constexpr int kBitRate = 125000;
constexpr int kPackets = 32;
constexpr int kCallsPerBatch = 10;

std::vector<int16_t> Sound()
{
    std::vector<int16_t> pcm(size_t(kPackets) * kPacketSamples);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double s = std::sin(2 * M_PI * 440 * double(i) / 48000) + 0.3 * std::sin(2 * M_PI * 3100 * double(i) / 48000);
        pcm[i * 2] = int16_t(7000 * s);
        pcm[i * 2 + 1] = int16_t(5000 * s);
    }
    return pcm;
}

// Hands out one packet's worth of the prepared sound per capture.
class PacketSource : public rdmultimedia::IRemoteAudioCaptureSource {
public:
    explicit PacketSource(const std::vector<int16_t>& sound) : m_sound(sound) {}
    void Capture(rdmultimedia::CPCMAudioData& buffer) override
    {
        buffer.WriteWithTimeStamp(m_sound.data() + size_t(m_packet % kPackets) * kPacketSamples, kPacketSamples,
                                  m_packet * 57);
        ++m_packet;
    }
    void Stop() override {}
    bool IsRunning() const override { return true; }

private:
    const std::vector<int16_t>& m_sound;
    uint64_t m_packet = 0;
};

void BM_RemoteAudioCaptureProcessorPacket(benchmark::State& state)
{
    const std::vector<int16_t> sound = Sound();
    const auto processor = rdmultimedia::CRemoteAudioCaptureProcessor::Create(kFrames);
    auto description = rdmultimedia::RemoteAudioCommands::MakeInitCommand();
    if (!processor->Init(kBitRate, description))
        throw std::runtime_error("no encoder");
    auto source = std::make_shared<PacketSource>(sound);
    processor->SetSourceFactory([source](const rdmultimedia::AudioFormat&) { return source; });
    if (!processor->IsCaptureSupported())
        throw std::runtime_error("no source");

    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, kChannels, OPUS_APPLICATION_AUDIO, &error);
    if (!encoder)
        throw std::runtime_error("no Opus encoder");
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kBitRate));
    std::vector<uint8_t> frame(kFrameSamples * kChannels * 2);
    uint32_t rawPacket = 0;

    rdbench::RunPairedBatches(
        state, kCallsPerBatch, kPacketSamples * 2,
        [&] {
            std::shared_ptr<rdmultimedia::CEncodedAudioData> out;
            int64_t stamp = 0;
            if (processor->GetEncodedData(kFrames, out, stamp) != rdmultimedia::IRemoteAudioCaptureProcessor::kPacketReady)
                throw std::runtime_error("no packet");
            benchmark::DoNotOptimize(out.get());
        },
        [&] {
            const int16_t* pcm = sound.data() + size_t(rawPacket++ % kPackets) * kPacketSamples;
            for (int f = 0; f < kFrames; ++f)
                benchmark::DoNotOptimize(opus_encode(encoder, pcm + f * kFrameSamples * kChannels, kFrameSamples,
                                                     frame.data(), int(frame.size())));
        });
    opus_encoder_destroy(encoder);
}

} // namespace

BENCHMARK(BM_RemoteAudioCaptureProcessorPacket)->Iterations(300)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv,
        {{"BM_RemoteAudioCaptureProcessorPacket",
          "capture processor GetEncodedData of one 23-frame stereo packet beside 23 opus_encode", 1.1}});
}
