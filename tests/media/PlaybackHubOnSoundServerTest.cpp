// The playback hub and its output queue on the PulseAudio system against a sound server of the
// test's own: the partner computer's sound (48 kHz stereo) comes out of the null sink sample for
// sample once the queue's five silent buffers have played; the device numbers follow the
// server's sinks and sources and its defaults; a sink unloaded under a playing queue ends in a
// line and a queue that plays on at the server's default, not a crash. Skipped where pulseaudio is not installed.
#include "media/audio/AudioUnitImpl.h"
#include "media/audio/CAudioDataHub.h"
#include "media/audio/CAudioDriver.h"
#include "media/audio/IAudioPlaybackInstance.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "platform/audio/PulseAudioSystem.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

namespace playbackhubonsoundservertest {

using rdmultimedia::AudioDeviceIdentifier;
using rdmultimedia::AudioFormat;

constexpr AudioFormat kPartnerSound{48000, 16, 2, AudioFormat::kKindRemoteAudio};
constexpr std::size_t kBlock = 3840; // 20 ms
constexpr std::size_t kBlocks = 50;  // one second of the pattern

// A sample of the pattern: never 0, different in every place of a second.
int16_t Pattern(std::size_t n)
{
    const int value = int((n * 7919) % 30011) + 1;
    return int16_t(n % 2 ? -value : value);
}

// Plays the pattern for kBlocks blocks, then silence.
struct PatternPlayer : rdmultimedia::IAudioPlaybackInstance {
    void FetchFrame(const rdmultimedia::AudioFetchRequest& request) override
    {
        const std::size_t count = request.Bytes() / 2;
        for (std::size_t i = 0; i < count; ++i, ++position)
            request.samples[i] = position < kBlocks * kBlock / 2 ? Pattern(position) : int16_t(0);
        ++fetched;
    }
    void Reset() override {}
    std::size_t position = 0;
    std::atomic<int> fetched{0};
};

class PlaybackHubOnSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rdtest::PrivateSoundServer::Available())
            GTEST_SKIP() << "pulseaudio is not installed";
        const std::string failure = server.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        auto connection = rdplatform::PulseAudioSystem::Connect(std::chrono::seconds(10));
        ASSERT_TRUE(connection.status.Ok()) << connection.status.text;
        system = connection.system;
        rdplatform::SetProcessAudioSystem(system);
    }
    void TearDown() override
    {
        if (driver)
            driver->RemovePlaybackInstance(&player);
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    }
    bool Play(const std::string& sink)
    {
        driver = rdmultimedia::CAudioDriver::getInstance();
        AudioDeviceIdentifier device(sink);
        if (!driver->AddPlaybackInstance(&player, kPartnerSound, kBlock, device))
            return false;
        driver->StartPlaybackInstance(&player);
        return true;
    }
    bool Logged(const std::string& text)
    {
        const auto lines = log.Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    rdtest::LogCapture log{0};
    rdtest::PrivateSoundServer server{{"speaker", "line"}};
    std::shared_ptr<rdplatform::PulseAudioSystem> system;
    std::shared_ptr<rdmultimedia::CAudioDriver> driver;
    PatternPlayer player;
};

TEST_F(PlaybackHubOnSoundServerTest, ThePartnersSoundArrivesInTheSinkSampleForSampleAfterTheQueuesSilence)
{
    const auto raw = server.Folder() / "line.raw";
    auto recorder = server.Record("line.monitor", raw, 48000, 2);
    ASSERT_TRUE(rdtest::Eventually([&] { return std::filesystem::exists(raw) && std::filesystem::file_size(raw) > 0; }));
    ASSERT_TRUE(Play("line"));
    // The pattern, the five buffers behind it and a quarter of a second of silence.
    ASSERT_TRUE(rdtest::Eventually([&] { return player.fetched.load() >= int(kBlocks + 5 + 12); }));
    const auto recordedBefore = std::filesystem::file_size(raw);
    EXPECT_TRUE(rdtest::Eventually([&] { return std::filesystem::file_size(raw) >= recordedBefore + 48000 * 2 * 4 / 4; }));
    recorder.Signal(SIGINT);
    recorder.Wait(std::chrono::seconds(10));

    const std::vector<float> floats = rdtest::ReadRawFloats(raw);
    std::vector<int16_t> heard(floats.size());
    std::transform(floats.begin(), floats.end(), heard.begin(),
                   [](float f) { return int16_t(std::lround(std::clamp(f * 32768.0f, -32768.0f, 32767.0f))); });
    const auto start = std::find_if(heard.begin(), heard.end(), [](int16_t s) { return s != 0; });
    ASSERT_NE(start, heard.end()) << "nothing reached the sink";
    ASSERT_EQ((start - heard.begin()) % 2, 0) << "the channels are swapped";
    const std::size_t count = kBlocks * kBlock / 2;
    ASSERT_GE(std::size_t(heard.end() - start), count) << "the recording ends within the pattern";
    std::size_t wrong = 0;
    std::size_t firstWrong = count;
    for (std::size_t i = 0; i < count; ++i)
        if (start[long(i)] != Pattern(i)) {
            firstWrong = std::min(firstWrong, i);
            ++wrong;
        }
    EXPECT_EQ(wrong, 0u) << "first at sample " << firstWrong;
    EXPECT_TRUE(std::all_of(start + long(count), heard.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(PlaybackHubOnSoundServerTest, DeviceNumbersFollowTheServersSinksSourcesAndDefaults)
{
    const auto unit = rdmultimedia::AudioUnitImpl::getInstance();
    const uint32_t speaker = unit->ResolveDeviceID(AudioDeviceIdentifier("speaker"));
    const uint32_t line = unit->ResolveDeviceID(AudioDeviceIdentifier("line"));
    const uint32_t monitor = unit->ResolveDeviceID(AudioDeviceIdentifier("line.monitor"));
    for (const uint32_t number : {speaker, line, monitor})
        EXPECT_NE(number, 0u);
    EXPECT_NE(speaker, line);
    EXPECT_NE(line, monitor);
    EXPECT_EQ(unit->ResolveDeviceID(AudioDeviceIdentifier::DefaultOutputDevice()), speaker);
    EXPECT_NE(unit->ResolveDeviceID(AudioDeviceIdentifier::DefaultInputDevice()), 0u);
    EXPECT_EQ(unit->ResolveDeviceID(AudioDeviceIdentifier::UnknownDevice()), 0u);
    EXPECT_EQ(unit->ResolveDeviceID(AudioDeviceIdentifier("no-such-sink")), 0u);

    ASSERT_TRUE(server.Pactl({"set-default-sink", "line"}));
    ASSERT_TRUE(server.Pactl({"set-default-source", "line.monitor"}));
    EXPECT_TRUE(rdtest::Eventually([&] { return unit->ResolveDeviceID(AudioDeviceIdentifier::DefaultOutputDevice()) == line; }));
    EXPECT_TRUE(
        rdtest::Eventually([&] { return unit->ResolveDeviceID(AudioDeviceIdentifier::DefaultInputDevice()) == monitor; }));
}

TEST_F(PlaybackHubOnSoundServerTest, ASinkUnloadedUnderThePlayingQueueEndsInALineAndTheQueuePlayingOnAtTheDefault)
{
    const auto module = server.LoadNullSink("extra");
    ASSERT_TRUE(module);
    ASSERT_TRUE(rdtest::Eventually([&] { return system->Resolve("extra").status.Ok(); }));
    ASSERT_TRUE(Play("extra"));
    ASSERT_TRUE(rdtest::Eventually([&] { return player.fetched.load() > 10; }));
    ASSERT_TRUE(server.UnloadModule(*module));
    // The server moves the queue to its default sink, named by its description; it plays on there.
    EXPECT_TRUE(rdtest::Eventually([&] { return Logged("CAudioBuffer output queue moved to speaker"); }));
    const int fetchedAfterMove = player.fetched.load();
    EXPECT_TRUE(rdtest::Eventually([&] { return player.fetched.load() > fetchedAfterMove + 10; }));
    const auto hub = driver->FindHub(kPartnerSound);
    ASSERT_NE(hub, nullptr);
    EXPECT_TRUE(hub->HasInstance(&player));
    EXPECT_TRUE(hub->IsPlaying());
    EXPECT_EQ(hub->GetOutputDevice(), AudioDeviceIdentifier("extra"));
    driver->RemovePlaybackInstance(&player);
    EXPECT_EQ(driver->HubCount(), 0u);
    driver.reset();
}

} // namespace playbackhubonsoundservertest
