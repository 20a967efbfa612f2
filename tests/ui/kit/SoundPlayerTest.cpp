// The program's sounds as the build makes them and as they play: each sound file is a short,
// audible tone pattern; a played file comes out of the default output sample for sample and then
// silence, its stream ends after it, and a type without a file opens no stream at all.
#include "ui/kit/SoundPlayer.h"

#include "platform/audio/FakeAudioSystem.h"
#include "platform/audio/WavFile.h"
#include "ui/kit/RDSounds.h"
#include "ui/kit/SoundFiles.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace soundplayertest {
namespace {

namespace fs = std::filesystem;
namespace sounds = rdgui::RDSounds;
using rdgui::SoundPlayer;

const rdplatform::AudioFormat kFormat{rdgui::kSoundFileRate, 16, 1};

std::vector<float> Read(const fs::path& file)
{
    rdplatform::WavReader reader;
    if (!reader.Open(file))
        return {};
    std::vector<float> samples(std::size_t(reader.Frames()) * reader.Channels());
    samples.resize(reader.Read(samples.data(), std::size_t(reader.Frames())) * reader.Channels());
    return samples;
}

TEST(SoundPlayerTest, EachSoundTypeHasAShortAudibleFileOfItsOwn)
{
    const rdtest::ScratchFolder folder;
    ASSERT_TRUE(rdgui::WriteSoundFiles(folder.Path() / "sounds"));
    std::vector<std::vector<float>> all;
    for (int type = 1; type <= 4; ++type) {
        const fs::path file = folder.Path() / "sounds" / (*sounds::soundNameFromSoundType(type) + ".wav");
        rdplatform::WavReader reader;
        ASSERT_TRUE(reader.Open(file)) << file << ": " << reader.Error();
        EXPECT_EQ(reader.SampleRate(), rdgui::kSoundFileRate);
        EXPECT_EQ(reader.Channels(), 1u);
        const double seconds = double(reader.Frames()) / rdgui::kSoundFileRate;
        EXPECT_GT(seconds, 0.2) << file;
        EXPECT_LT(seconds, 3.0) << file;
        const std::vector<float> samples = Read(file);
        float loudest = 0;
        for (const float sample : samples)
            loudest = std::max(loudest, std::abs(sample));
        EXPECT_GT(loudest, 0.2f) << file;
        EXPECT_LE(loudest, 0.5f) << file;
        // No click at either end.
        EXPECT_LT(std::abs(samples.front()), 0.01f) << file;
        EXPECT_LT(std::abs(samples.back()), 0.01f) << file;
        all.push_back(samples);
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(all[i], all[j]) << i << " and " << j << " sound alike";
}

TEST(SoundPlayerTest, AFileComesOutWholeThenSilenceAndItsStreamEnds)
{
    const rdtest::ScratchFolder folder;
    ASSERT_TRUE(rdgui::WriteSoundFiles(folder.Path()));
    const fs::path file = folder.Path() / "Rondelmark_IncomingInstantMessage.wav";
    const std::vector<float> expected = Read(file);
    ASSERT_FALSE(expected.empty());

    const auto system = std::make_shared<rdplatform::FakeAudioSystem>();
    std::atomic<int> finished{0};
    SoundPlayer player(system, [&] { ++finished; });
    std::string why;
    ASSERT_TRUE(player.Play(file, &why)) << why;
    EXPECT_EQ(system->OpenQueueCount(), 1u);
    std::vector<int16_t> played;
    while (played.size() < expected.size() + 2000) {
        const auto block = system->PumpOutputQueue(kFormat);
        ASSERT_FALSE(block.empty());
        played.insert(played.end(), block.begin(), block.end());
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(played[i], expected[i] * 32767.0f, 1.0f) << i;
    EXPECT_TRUE(std::all_of(played.begin() + std::ptrdiff_t(expected.size()), played.end(),
                            [](int16_t sample) { return sample == 0; }));
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(player.Playing(), 1u);
    player.ReleaseFinished();
    EXPECT_EQ(player.Playing(), 0u);
    EXPECT_EQ(system->OpenQueueCount(), 0u);
}

TEST(SoundPlayerTest, WhatCannotPlayIsRefusedWithItsReasonAndOpensNothing)
{
    const rdtest::ScratchFolder folder;
    std::ofstream(folder.Path() / "text.wav") << "RIFF, but not a sound";
    {
        rdplatform::WavWriter writer;
        ASSERT_TRUE(writer.Create(folder.Path() / "long.wav", 8000, 1));
        const std::vector<int16_t> silence(8000 * (SoundPlayer::kLongestSeconds + 1));
        writer.WriteInt16(silence.data(), silence.size());
        writer.Flush();
    }
    ASSERT_TRUE(rdgui::WriteSoundFiles(folder.Path()));
    const fs::path good = folder.Path() / "Rondelmark_Call.wav";

    const auto system = std::make_shared<rdplatform::FakeAudioSystem>();
    SoundPlayer player(system);
    for (const fs::path& file : {folder.Path() / "missing.wav", folder.Path() / "text.wav", folder.Path() / "long.wav"}) {
        std::string why;
        EXPECT_FALSE(player.Play(file, &why)) << file;
        EXPECT_FALSE(why.empty()) << file;
    }
    EXPECT_EQ(system->OpenQueueCount(), 0u);

    std::string why;
    system->FailNextOpen(rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::NoServer, "no server"));
    EXPECT_FALSE(player.Play(good, &why));
    EXPECT_EQ(why, "no server");
    // At most a few at once.
    for (std::size_t i = 0; i < SoundPlayer::kMostPlaying; ++i)
        EXPECT_TRUE(player.Play(good, &why)) << why;
    EXPECT_FALSE(player.Play(good, &why));
    EXPECT_EQ(player.Playing(), SoundPlayer::kMostPlaying);
}

TEST(SoundPlayerTest, ASoundTypeWithAFilePlaysItAndOneWithoutPlaysNothing)
{
    const rdtest::ScratchFolder folder;
    ASSERT_TRUE(rdgui::WriteSoundFiles(folder.Path()));
    fs::remove(folder.Path() / "Rondelmark_Call.wav");
    const auto system = std::make_shared<rdplatform::FakeAudioSystem>();
    const auto player = std::make_shared<SoundPlayer>(system);
    sounds::SetSoundFolder(folder.Path());
    sounds::SetPlayer([player](const fs::path& file) { return player->Play(file); });

    sounds::playSoundWithRDSoundType(12);
    sounds::playSoundWithRDSoundType(11); // a call, whose file is gone
    EXPECT_EQ(system->OpenQueueCount(), 0u);
    sounds::playSoundWithRDSoundType(9);
    EXPECT_EQ(system->OpenQueueCount(), 1u);
    EXPECT_FALSE(system->PumpOutputQueue(kFormat).empty());
    sounds::ResetForTesting();
}

} // namespace
} // namespace soundplayertest
