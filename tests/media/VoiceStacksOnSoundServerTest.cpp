// The two voice stacks on the PulseAudio system of a private sound server: a tone played into a
// null sink whose monitor is A's microphone comes out of the null sink B plays to. Both monitors
// are recorded side by side, so the delay measured is that of the stacks, not of the player.
#include "VoiceStacksRig.h"

#include "platform/audio/PulseAudioSystem.h"
#include "platform/audio/WavFile.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <vector>

namespace voicestacksonsoundservertest {

using rdtest::VoiceStacks;
using Side = rdtest::PseudoSocketPair::Side;

constexpr uint32_t kRate = 16000;
constexpr uint32_t kBlock = 320;
constexpr double kTone = 1000;
// Near the level the capture's gain control leaves a steady tone at; louder ones are brought down to it.
constexpr double kToneAmplitude = 0.125;

// The tone's level in each 20 ms block.
std::vector<double> BlockLevels(const std::vector<int16_t>& samples)
{
    std::vector<double> levels;
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock)
        levels.push_back(rdtest::ToneLevel({samples.begin() + long(at), samples.begin() + long(at + kBlock)}, kTone));
    return levels;
}

// The first block from `from` on where the tone reaches half the played level.
std::optional<std::size_t> Onset(const std::vector<double>& levels, std::size_t from = 0)
{
    for (std::size_t i = from; i < levels.size(); ++i)
        if (levels[i] > kToneAmplitude / 2)
            return i;
    return std::nullopt;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

class VoiceStacksOnSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rdtest::PrivateSoundServer::Available())
            GTEST_SKIP() << "pulseaudio is not installed";
        const std::string failure = server.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        // A's microphone is what is played into the "mic" sink; B plays to "speaker".
        ASSERT_TRUE(server.Pactl({"set-default-source", "mic.monitor"}));
        auto connection = rdplatform::PulseAudioSystem::Connect(std::chrono::seconds(10));
        ASSERT_TRUE(connection.status.Ok()) << connection.status.text;
        rdplatform::SetProcessAudioSystem(connection.system);

        rdplatform::WavWriter writer;
        ASSERT_TRUE(writer.Create(tone, kRate, 1)) << writer.Error();
        std::vector<float> samples(kRate * 3 / 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(kToneAmplitude * std::sin(2 * M_PI * kTone * double(i) / kRate));
        writer.WriteFloat(samples.data(), samples.size());
        writer.Flush();

        stacks = std::make_unique<VoiceStacks>();
        stacks->StartPlayback();
        stacks->StartSender();
        ASSERT_TRUE(rdtest::Eventually([&] { return stacks->BSubscribedToA(); }));
    }
    void TearDown() override
    {
        stacks.reset();
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    }
    // Plays the tone into A's microphone with both monitors recorded; their tone levels per block.
    std::pair<std::vector<double>, std::vector<double>> PlayTone(const std::string& name)
    {
        const auto micRaw = server.Folder() / (name + "-mic.raw");
        const auto speakerRaw = server.Folder() / (name + "-speaker.raw");
        auto mic = server.Record("mic.monitor", micRaw, kRate, 1);
        auto speaker = server.Record("speaker.monitor", speakerRaw, kRate, 1);
        // Both recorders run before the tone starts.
        EXPECT_TRUE(rdtest::Eventually([&] {
            return std::filesystem::exists(micRaw) && std::filesystem::file_size(micRaw) > 0 &&
                   std::filesystem::exists(speakerRaw) && std::filesystem::file_size(speakerRaw) > 0;
        }));
        auto player = server.Play(tone, "mic");
        EXPECT_EQ(player.Wait(std::chrono::seconds(20)), std::optional<int>(0));
        // What B plays of the tone's end is out by then.
        const auto heardUntil = std::filesystem::file_size(micRaw) + kRate * 4 / 2;
        EXPECT_TRUE(rdtest::Eventually([&] { return std::filesystem::file_size(speakerRaw) >= heardUntil; }));
        mic.Signal(SIGINT);
        speaker.Signal(SIGINT);
        mic.Wait(std::chrono::seconds(10));
        speaker.Wait(std::chrono::seconds(10));
        return {BlockLevels(rdtest::ReadRawSamples(micRaw)), BlockLevels(rdtest::ReadRawSamples(speakerRaw))};
    }

    rdtest::PrivateSoundServer server{{"speaker", "mic"}};
    const std::filesystem::path tone = server.Folder() / "tone.wav";
    std::unique_ptr<VoiceStacks> stacks;
};

TEST_F(VoiceStacksOnSoundServerTest, AToneIntoAsMicrophoneComesOutOfBsSpeakerSoonAtItsLevelAndNotWhenMuted)
{
    const auto [mic, speaker] = PlayTone("open");
    const auto played = Onset(mic);
    ASSERT_TRUE(played) << "the tone never reached A's microphone";
    const auto heard = Onset(speaker, *played);
    ASSERT_TRUE(heard) << "B never played the tone";
    // Soon: not held behind a queue. How soon is the meeting voice latency benchmark's to show; a
    // busy machine's scheduling is no fault of the stacks.
    EXPECT_LT(double(*heard - *played) * kBlock / kRate, 1.0);
    // The level just after the onset: the noise suppressor takes a steady tone for noise within a second.
    const std::vector<double> steadyMic(mic.begin() + long(*played) + 2, mic.begin() + long(*played) + 8);
    const std::vector<double> steadySpeaker(speaker.begin() + long(*heard) + 2, speaker.begin() + long(*heard) + 8);
    EXPECT_NEAR(20 * std::log10(Median(steadySpeaker) / Median(steadyMic)), 0, 3);

    stacks->sender->StopTransmission(int(stacks->pair[Side::A].sessionId));
    const auto [mutedMic, mutedSpeaker] = PlayTone("muted");
    ASSERT_TRUE(Onset(mutedMic));
    EXPECT_FALSE(Onset(mutedSpeaker)) << "B played A's muted microphone";
    EXPECT_LT(*std::max_element(mutedSpeaker.begin(), mutedSpeaker.end()), 0.001);
}

} // namespace voicestacksonsoundservertest
