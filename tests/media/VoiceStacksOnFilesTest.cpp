// Voice from A's microphone to B's loudspeaker through both whole stacks on the file audio
// system, in real time: A's microphone reads a WAV, B's playback renders into another, and the
// two files are compared sample by sample (the voice stream captures and renders in the same
// turns, so an offset between the files is the delay from capture to render).
#include "VoiceStacksRig.h"

#include "media/voip/VoiceReceiverImplementation.h"
#include "platform/audio/FileAudioSystem.h"
#include "platform/audio/WavFile.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace voicestacksonfilestest {

using rdtest::PartnerVoice;
using rdtest::VoiceStacks;
using Side = rdtest::PseudoSocketPair::Side;

constexpr uint32_t kRate = 16000;

uint32_t At(double seconds) { return uint32_t(seconds * kRate); }

// Voiced syllables (a gliding pitch with falling harmonics under a syllable envelope) between
// pauses of silence, then a steady tone while C speaks.
struct MicrophoneSignal {
    struct Span {
        double from, to;
    };
    static constexpr double kLength = 20;
    static constexpr double kToneFrom = 15, kToneTo = 18;
    static constexpr double kToneOfA = 450;
    const std::vector<Span> speech{{1, 3}, {4.5, 6.5}, {8, 10}, {11.5, 13.5}};

    MicrophoneSignal() : samples(At(kLength), 0)
    {
        for (const Span& span : speech) {
            double phase = 0;
            for (uint32_t i = At(span.from); i < At(span.to); ++i) {
                const double t = double(i - At(span.from)) / kRate;
                const double pitch = 170 + 50 * std::sin(2 * M_PI * 0.7 * t);
                phase += 2 * M_PI * pitch / kRate;
                double voiced = 0;
                for (int h = 1; h <= 12; ++h)
                    voiced += std::sin(h * phase) / h;
                const double syllable = 0.55 + 0.45 * std::sin(2 * M_PI * 3.5 * t - M_PI / 2);
                const double edge = std::min({1.0, t / 0.05, (span.to - span.from - t) / 0.05});
                samples[i] = int16_t(5000 * voiced * syllable * edge);
            }
        }
        for (uint32_t i = At(kToneFrom); i < At(kToneTo); ++i)
            samples[i] = int16_t(6000 * std::sin(2 * M_PI * kToneOfA * i / kRate));
    }
    std::vector<int16_t> samples;
};

std::vector<int16_t> ReadWav(const std::filesystem::path& path)
{
    rdplatform::WavReader reader;
    if (!reader.Open(path))
        return {};
    std::vector<float> floats(reader.Frames() * reader.Channels());
    floats.resize(reader.Read(floats.data(), reader.Frames()) * reader.Channels());
    std::vector<int16_t> samples;
    for (std::size_t i = 0; i < floats.size(); i += reader.Channels())
        samples.push_back(int16_t(std::lround(floats[i] * 32767)));
    return samples;
}

std::vector<int16_t> Slice(const std::vector<int16_t>& samples, uint32_t from, uint32_t to)
{
    from = std::min<uint32_t>(from, uint32_t(samples.size()));
    to = std::min<uint32_t>(to, uint32_t(samples.size()));
    return {samples.begin() + from, samples.begin() + std::max(from, to)};
}

double Dbfs(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (const int16_t sample : samples)
        sum += double(sample) * sample;
    const double rms = samples.empty() ? 0 : std::sqrt(sum / double(samples.size())) / 32768;
    return 20 * std::log10(std::max(rms, 1e-9));
}

struct Alignment {
    double correlation = -1;
    int lag = 0;
};

double Correlation(const std::vector<int16_t>& input, const std::vector<int16_t>& output, uint32_t from,
                   uint32_t length, int lag)
{
    double xy = 0, xx = 0, yy = 0;
    for (uint32_t j = from; j < from + length && j + uint32_t(lag) < output.size(); ++j) {
        const double x = input[j], y = output[j + uint32_t(lag)];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : -1;
}

// The lag (output behind input, up to half a second) at which a window of the input best
// matches the output, with its normalised correlation: coarse steps, then every lag near the best.
Alignment Align(const std::vector<int16_t>& input, const std::vector<int16_t>& output, uint32_t from, uint32_t length)
{
    constexpr int kStep = 4;
    Alignment coarse;
    for (int lag = 0; lag <= int(At(0.5)); lag += kStep)
        if (const double c = Correlation(input, output, from, length, lag); c > coarse.correlation)
            coarse = {c, lag};
    Alignment best = coarse;
    for (int lag = std::max(0, coarse.lag - kStep); lag <= coarse.lag + kStep; ++lag)
        if (const double c = Correlation(input, output, from, length, lag); c > best.correlation)
            best = {c, lag};
    return best;
}

class VoiceStacksOnFilesTest : public ::testing::Test {
protected:
    // A's microphone plays `microphone`; B's playback renders into the output file.
    void Open(const std::vector<int16_t>& microphone)
    {
        rdplatform::WavWriter writer;
        ASSERT_TRUE(writer.Create(input, kRate, 1)) << writer.Error();
        writer.WriteInt16(microphone.data(), microphone.size());
        writer.Flush();
        rdplatform::FileAudioSystem::Options options;
        options.input = input;
        options.output = output;
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FileAudioSystem>(options));
        stacks = std::make_unique<VoiceStacks>();
    }
    // The output file once the stacks and the audio system are gone.
    std::vector<int16_t> Close()
    {
        stacks.reset();
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
        return ReadWav(output);
    }
    // A failing run shows what the stacks and the audio unit logged.
    ~VoiceStacksOnFilesTest() override
    {
        if (HasFailure())
            for (const std::string& line : log.Lines())
                if (line.find("VoIP") != std::string::npos || line.find("Audio") != std::string::npos)
                    std::cerr << line << "\n";
    }
    rdtest::LogCapture log{0};
    rdtest::ScratchFolder folder;
    const std::filesystem::path input = folder.Path() / "a-microphone.wav";
    const std::filesystem::path output = folder.Path() / "b-output.wav";
    std::unique_ptr<VoiceStacks> stacks;
};

TEST_F(VoiceStacksOnFilesTest, SpeechOfAIsHeardByBSoonSilentInThePausesAndMixedWithC)
{
    const MicrophoneSignal signal;
    Open(signal.samples);
    stacks->StartPlayback();
    stacks->StartSender();
    ASSERT_TRUE(rdtest::Eventually([&] { return stacks->BSubscribedToA(); }));
    const auto start = std::chrono::steady_clock::now();

    // C speaks while A holds its tone, and C's session forges commands in A's name meanwhile.
    stacks->AnnounceStreamsOfC();
    PartnerVoice c{1100}, forged{2500};
    const uint32_t sessionOfC = stacks->pair[Side::C].sessionId;
    stacks->FromC(c.Init(stacks->pair[Side::C].participant), VoiceStacks::kControlStreamOfC);
    // The stream started a little before `start`: C's span covers A's tone with room either side.
    const double cFrom = MicrophoneSignal::kToneFrom - 0.1;
    std::this_thread::sleep_until(start + std::chrono::duration<double>(cFrom));
    for (int period = 0; period < 180; ++period) {
        stacks->FromC(c.NextData(stacks->pair[Side::C].participant), VoiceStacks::kDataStreamOfC);
        stacks->receiver->ProcessCommand(forged.NextData(stacks->pair[Side::A].participant), sessionOfC);
        std::this_thread::sleep_until(start + std::chrono::duration<double>(cFrom + 0.02 * (period + 1)));
    }
    std::this_thread::sleep_until(start + std::chrono::duration<double>(MicrophoneSignal::kLength + 0.5));
    const std::vector<int16_t> heard = Close();
    ASSERT_GE(heard.size(), At(MicrophoneSignal::kLength));

    for (const auto& span : signal.speech) {
        // Inside the syllables, past the gate's opening.
        const Alignment alignment = Align(signal.samples, heard, At(span.from + 0.3), At(span.to - span.from - 0.6));
        EXPECT_GT(alignment.correlation, 0.8) << span.from;
        // The jitter buffer starts at the target of its first estimate, six frames (120 ms).
        EXPECT_LT(alignment.lag, int(At(0.25))) << span.from;
        // After the gate's hang-over and the delay, before the next syllable.
        EXPECT_LT(Dbfs(Slice(heard, At(span.to + 0.8), At(span.to + 1.4))), -60) << span.to;
    }
    const std::vector<int16_t> both = Slice(heard, At(MicrophoneSignal::kToneFrom + 0.5), At(MicrophoneSignal::kToneTo - 0.3));
    EXPECT_GT(rdtest::ToneLevel(both, MicrophoneSignal::kToneOfA), 0.03);
    EXPECT_GT(rdtest::ToneLevel(both, 1100), 0.03);
    EXPECT_LT(rdtest::ToneLevel(both, 2500), 0.002);
}

// A version-1 partner's Speex packets (80 ms each) come out of B's loudspeaker beside A's
// silent microphone.
TEST_F(VoiceStacksOnFilesTest, AVersionOnePartnerIsHeard)
{
    Open(std::vector<int16_t>(At(5), 0));
    stacks->StartPlayback();
    stacks->StartSender();
    ASSERT_TRUE(rdtest::Eventually([&] { return stacks->BSubscribedToA(); }));
    const auto start = std::chrono::steady_clock::now();
    PartnerVoice c{440, PartnerVoice::V1};
    stacks->FromC(c.Init(stacks->pair[Side::C].participant), 0);
    for (int packet = 0; packet < 50; ++packet) {
        stacks->FromC(c.NextData(stacks->pair[Side::C].participant), 0);
        std::this_thread::sleep_until(start + std::chrono::duration<double>(0.08 * (packet + 1)));
    }
    std::this_thread::sleep_until(start + std::chrono::duration<double>(4.5));
    const std::vector<int16_t> heard = Close();
    ASSERT_GE(heard.size(), At(4));
    EXPECT_GT(rdtest::ToneLevel(Slice(heard, At(1.5), At(3.5)), 440), 0.05);
}

} // namespace voicestacksonfilestest
