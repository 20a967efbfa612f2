// The hubs' output queue and the hub's mixing, on the fake sound system: five buffers of silence
// before the first refill, one level notice per played buffer, failed and repeated starts, a pull
// outside a run, and the hub's answers to busy lists, no players, double registrations and the
// block sizes it takes.
#include "media/AudioTestRig.h"
#include "media/CMediaManager.h"
#include "media/audio/CAudioBuffer.h"
#include "media/audio/CAudioDataHub.h"
#include "media/audio/CAudioDriver.h"
#include "media/audio/IAudioPlaybackInstance.h"
#include "support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace audiooutputqueuetest {

using rdmultimedia::AudioDeviceIdentifier;
using rdmultimedia::AudioFormat;
using rdmultimedia::CAudioBuffer;
using rdmultimedia::CAudioDataHub;
using testing::ElementsAre;
using testing::Pair;
using testing::StartsWith;

constexpr AudioFormat kStereo48k{48000, 16, 2, AudioFormat::kKindRemoteAudio};
constexpr std::size_t kBlock = 3840; // 20 ms
constexpr std::size_t kBlockSamples = kBlock / 2;
const rdplatform::AudioFormat kPlatform{48000, 16, 2};

// Plays a counter: block n holds n + 1 in every sample, so that the order of blocks shows.
struct Counter : rdmultimedia::IAudioPlaybackInstance {
    void FetchFrame(const rdmultimedia::AudioFetchRequest& request) override
    {
        ++fetched;
        std::fill(request.samples, request.samples + request.Bytes() / 2, int16_t(fetched * step));
    }
    void Reset() override {}
    int fetched = 0;
    int step = 1;
};

struct Constant : rdmultimedia::IAudioPlaybackInstance {
    explicit Constant(int16_t value) : value(value) {}
    void FetchFrame(const rdmultimedia::AudioFetchRequest& request) override
    {
        std::fill(request.samples, request.samples + request.Bytes() / 2, value);
    }
    // Blocks while `hold` is set: the hub's list stays locked meanwhile.
    void Reset() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        inReset = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold; });
        inReset = false;
    }
    int16_t value;
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool inReset = false;
};

class AudioOutputQueueTest : public rdtest::AudioTestRig {
protected:
    AudioOutputQueueTest()
    {
        CAudioBuffer::SetOutputLevelListener([this](const char* name, const char* key, float level) {
            EXPECT_STREQ(name, "AudioDeviceOutputLevelChangedNotification");
            EXPECT_STREQ(key, "AudioDeviceLevelChangedKey");
            levels.push_back(level);
        });
        media.SetCallback([this](const rdmultimedia::CallbackDescriptor& d) { events.emplace_back(d.type, d.IntValue()); });
    }
    ~AudioOutputQueueTest() override { CAudioBuffer::SetOutputLevelListener(nullptr); }

    // The first sample of each of `blocks` blocks pulled.
    std::vector<int16_t> Played(std::size_t blocks)
    {
        const auto samples = system->PumpOutputQueue(kPlatform, blocks);
        std::vector<int16_t> firsts;
        for (std::size_t at = 0; at < samples.size(); at += kBlockSamples)
            firsts.push_back(samples[at]);
        return firsts;
    }

    std::vector<float> levels;
    std::vector<std::pair<int32_t, int32_t>> events;
    rdmultimedia::CMediaCallbackHandle media{rdmultimedia::CMediaManager::GetInstance()};
};

TEST(AudioOutputQueueDescriptionTest, TheFormatGivesThePackedSignedIntegerDescription)
{
    struct Case {
        AudioFormat format;
        uint32_t bytesPerFrame;
    };
    for (const Case& c : {Case{{48000, 16, 2, 2}, 4}, Case{{16000, 16, 1, 1}, 2}, Case{{44100, 8, 2, 2}, 2}}) {
        const CAudioBuffer::StreamDescription d = CAudioBuffer::DescribeStream(c.format);
        EXPECT_EQ(d.sampleRate, double(c.format.sampleRate));
        EXPECT_EQ(d.formatId, 0x6c70636du);
        EXPECT_EQ(d.formatFlags, 12u);
        EXPECT_EQ(d.bytesPerPacket, c.bytesPerFrame);
        EXPECT_EQ(d.bytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ(d.framesPerPacket, 1u);
        EXPECT_EQ(d.channelsPerFrame, c.format.channels);
        EXPECT_EQ(d.bitsPerChannel, c.format.bitsPerSample);
        EXPECT_EQ(d.reserved, 0u);
    }
}

TEST_F(AudioOutputQueueTest, FiveSilentBuffersPlayFirstThenTheRefillsInOrderEachWithOneLevelNotice)
{
    Counter source;
    source.step = 3277; // a tenth of full scale per block
    CAudioBuffer buffer(AudioDeviceIdentifier::DefaultOutputDevice(), kStereo48k, kBlock, &source);
    ASSERT_EQ(buffer.GetDevice(), AudioDeviceIdentifier::DefaultOutputDevice());
    ASSERT_TRUE(buffer.Start());
    EXPECT_EQ(buffer.CirculatingBuffers(), 5u);
    EXPECT_THAT(Played(8), ElementsAre(0, 0, 0, 0, 0, 3277, 6554, 9831));
    EXPECT_EQ(source.fetched, 8);
    ASSERT_EQ(levels.size(), 8u);
    for (std::size_t i = 0; i < levels.size(); ++i)
        EXPECT_NEAR(levels[i], 0.1 * double(i + 1), 1e-4) << i;
    // Stopped, it is pulled no more.
    buffer.Stop();
    EXPECT_FALSE(buffer.IsRunning());
    EXPECT_TRUE(Played(1).empty());
    EXPECT_EQ(levels.size(), 8u);
}

TEST_F(AudioOutputQueueTest, APullOutsideARunIsLoggedPlaysSilenceAndTakesTheBufferOutOfCirculation)
{
    Counter source;
    CAudioBuffer buffer(AudioDeviceIdentifier::DefaultOutputDevice(), kStereo48k, kBlock, &source);
    std::vector<int16_t> block(kBlockSamples, 77);
    for (int i = 0; i < 2; ++i)
        buffer.Process(block.data(), kBlock);
    EXPECT_EQ(block, std::vector<int16_t>(kBlockSamples, 0));
    EXPECT_EQ(source.fetched, 0);
    EXPECT_TRUE(levels.empty());
    EXPECT_EQ(buffer.CirculatingBuffers(), 3u);
    EXPECT_EQ(LinesWith("CAudioBuffer::process wenn not Running").size(), 2u);
}

TEST_F(AudioOutputQueueTest, AFailedStartIsReportedLeavesItStoppedAndReleasesTheQueueAndTheNextStartPlays)
{
    Counter source;
    CAudioBuffer buffer(AudioDeviceIdentifier::DefaultOutputDevice(), kStereo48k, kBlock, &source);
    ASSERT_EQ(system->OpenQueueCount(), 1u);
    system->LoseServer();
    EXPECT_FALSE(buffer.Start());
    EXPECT_FALSE(buffer.IsRunning());
    EXPECT_EQ(system->OpenQueueCount(), 0u);
    EXPECT_THAT(LinesWith("CAudioBuffer::startAudioQueue()"),
                ElementsAre(StartsWith("CAudioBuffer::startAudioQueue() IAudioStream::Start() - ServerGone")));

    system->RestoreServer();
    ASSERT_TRUE(buffer.Start());
    EXPECT_EQ(system->OpenQueueCount(), 1u);
    EXPECT_THAT(Played(6), ElementsAre(0, 0, 0, 0, 0, 1));
}

TEST_F(AudioOutputQueueTest, ARestartDisposesOfTheStoppedQueueAndMetersTheNewOne)
{
    Counter source;
    CAudioBuffer buffer(AudioDeviceIdentifier::DefaultOutputDevice(), kStereo48k, kBlock, &source);
    ASSERT_TRUE(buffer.Start());
    EXPECT_THAT(Played(6), ElementsAre(0, 0, 0, 0, 0, 1));
    buffer.Stop();
    ASSERT_TRUE(buffer.Start());
    EXPECT_EQ(system->OpenQueueCount(), 1u);
    // The new queue begins with its own silence, and every buffer it plays is metered.
    EXPECT_THAT(Played(6), ElementsAre(0, 0, 0, 0, 0, 7));
    EXPECT_EQ(levels.size(), 12u);
    EXPECT_GT(levels.back(), 0.0f);
}

TEST_F(AudioOutputQueueTest, ASoundSystemThatPullsInsideStartFindsTheQueueRunning)
{
    system->PullOnStart(2);
    Counter source;
    CAudioBuffer buffer(AudioDeviceIdentifier::DefaultOutputDevice(), kStereo48k, kBlock, &source);
    ASSERT_TRUE(buffer.Start());
    EXPECT_EQ(source.fetched, 2);
    EXPECT_EQ(buffer.CirculatingBuffers(), 5u);
    EXPECT_TRUE(LinesWith("wenn not Running").empty());
    EXPECT_THAT(Played(4), ElementsAre(0, 0, 0, 1));
}

TEST(AudioDataHubMixTest, TheHubsMixingValues)
{
    struct Case {
        int16_t a, b, mixed;
    };
    for (const Case& c : {Case{16384, 16384, 24576}, Case{-16384, -16384, 24576}, Case{32767, 32767, 32767},
                          Case{-32768, -32768, 32767}, Case{-16384, 16384, 8192}, Case{0, 1234, 1234},
                          Case{0, -32768, -32768}, Case{1000, -300, 709}})
        EXPECT_EQ(CAudioDataHub::Mix(c.a, c.b), c.mixed) << c.a << " " << c.b;
}

TEST_F(AudioOutputQueueTest, BlockSizesUpTo100MsInWholeEightsAreTakenAndOthersRefusedWithNothingChanged)
{
    CAudioDataHub hub(kStereo48k);
    Constant player(1);
    struct Case {
        std::size_t bytes;
        bool taken;
    };
    for (const Case& c : {Case{3842, false}, Case{19208, false}, Case{0, false}, Case{3840, true}, Case{19200, true}}) {
        EXPECT_EQ(hub.AddInstance(AudioDeviceIdentifier::DefaultOutputDevice(), &player, kStereo48k, c.bytes), c.taken)
            << c.bytes;
        EXPECT_EQ(hub.InstanceCount(), c.taken ? 1u : 0u) << c.bytes;
        hub.RemoveInstance(&player);
    }
    AudioFormat mono = kStereo48k;
    mono.channels = 1;
    EXPECT_FALSE(hub.AddInstance(AudioDeviceIdentifier::DefaultOutputDevice(), &player, mono, kBlock));
    EXPECT_FALSE(hub.HasBuffer());
}

TEST_F(AudioOutputQueueTest, TheHubAnnouncesItsOutputStateOncePerNewQueueAndItsEndWhenTheLastPlayerLeaves)
{
    CAudioDataHub hub(kStereo48k);
    Constant a(1), b(2);
    const AudioDeviceIdentifier other(rdplatform::FakeAudioSystem::kOutputUid);
    ASSERT_TRUE(hub.AddInstance(AudioDeviceIdentifier::DefaultOutputDevice(), &a, kStereo48k, kBlock));
    ASSERT_TRUE(hub.AddInstance(AudioDeviceIdentifier::DefaultOutputDevice(), &b, kStereo48k, kBlock));
    EXPECT_THAT(events, ElementsAre(Pair(6, 9)));
    hub.StartInstance(&a);
    ASSERT_TRUE(hub.AddInstance(other, &b, kStereo48k, kBlock)); // another device: a new queue, stopped
    EXPECT_THAT(events, ElementsAre(Pair(6, 9), Pair(6, 9)));
    EXPECT_FALSE(hub.IsPlaying());
    EXPECT_EQ(hub.GetOutputDevice(), other);
    hub.RemoveInstance(&a);
    EXPECT_EQ(events.size(), 2u);
    hub.RemoveInstance(&b);
    EXPECT_THAT(events, ElementsAre(Pair(6, 9), Pair(6, 9), Pair(261, 0)));
    EXPECT_FALSE(hub.HasBuffer());
}

TEST_F(AudioOutputQueueTest, APlayerRegisteredTwiceIsMixedTwiceAndOneRemovalTakesBothOut)
{
    CAudioDataHub hub(kStereo48k);
    Constant twice(16384), once(-300);
    for (Constant* player : {&twice, &twice, &once})
        ASSERT_TRUE(hub.AddInstance(AudioDeviceIdentifier::DefaultOutputDevice(), player, kStereo48k, kBlock));
    EXPECT_EQ(hub.InstanceCount(), 3u);
    hub.StartInstance(&twice);
    std::vector<int16_t> block(kBlockSamples);
    hub.FetchFrame({block.data(), false, kBlock / 4, 4});
    EXPECT_EQ(block[0], 24576);
    hub.RemoveInstance(&twice);
    EXPECT_EQ(hub.InstanceCount(), 1u);
    EXPECT_TRUE(hub.HasBuffer());
}

TEST_F(AudioOutputQueueTest, WithNoPlayerRunningOrTheListBusyTheBlockIsSilence)
{
    CAudioDataHub hub(kStereo48k);
    Constant player(1000);
    ASSERT_TRUE(hub.AddInstance(AudioDeviceIdentifier::DefaultOutputDevice(), &player, kStereo48k, kBlock));
    std::vector<int16_t> block(kBlockSamples, 555); // what an earlier block left there
    hub.FetchFrame({block.data(), false, kBlock / 4, 4});
    EXPECT_EQ(block, std::vector<int16_t>(kBlockSamples, 0));

    hub.StartInstance(&player);
    hub.FetchFrame({block.data(), false, kBlock / 4, 4});
    EXPECT_EQ(block[0], 1000);

    // A reset holds the list while the player resets.
    player.hold = true;
    std::thread resetting([&] { hub.Reset(); });
    {
        std::unique_lock<std::mutex> lock(player.mutex);
        ASSERT_TRUE(player.changed.wait_for(lock, std::chrono::seconds(20), [&] { return player.inReset; }));
    }
    hub.FetchFrame({block.data(), false, kBlock / 4, 4});
    EXPECT_EQ(block, std::vector<int16_t>(kBlockSamples, 0));
    {
        const std::lock_guard<std::mutex> lock(player.mutex);
        player.hold = false;
    }
    player.changed.notify_all();
    resetting.join();
    hub.FetchFrame({block.data(), false, kBlock / 4, 4});
    EXPECT_EQ(block[0], 1000);
    // An empty request is left alone.
    block.assign(kBlockSamples, 555);
    hub.FetchFrame({block.data(), false, 0, 4});
    EXPECT_EQ(block[0], 555);
}

// A player whose block is being filled when the last removal comes: the removal waits for the
// refill, and the hub that goes with it is never reached again (AddressSanitizer watches).
struct SlowPlayer : rdmultimedia::IAudioPlaybackInstance {
    void FetchFrame(const rdmultimedia::AudioFetchRequest& request) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
        std::fill(request.samples, request.samples + request.Bytes() / 2, int16_t(5));
    }
    void Reset() override {}
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool go = false;
};

TEST_F(AudioOutputQueueTest, TheLastRemovalDuringARefillWaitsForItAndTheHubGoesSafely)
{
    const auto driver = rdmultimedia::CAudioDriver::getInstance();
    SlowPlayer player;
    AudioDeviceIdentifier device = AudioDeviceIdentifier::DefaultOutputDevice();
    ASSERT_TRUE(driver->AddPlaybackInstance(&player, kStereo48k, kBlock, device));
    driver->StartPlaybackInstance(&player);
    std::thread pulling([&] { system->PumpOutputQueue(kPlatform, 1); });
    {
        std::unique_lock<std::mutex> lock(player.mutex);
        ASSERT_TRUE(player.changed.wait_for(lock, std::chrono::seconds(20), [&] { return player.inside; }));
    }
    std::atomic<bool> removed{false};
    std::thread removing([&] {
        driver->RemovePlaybackInstance(&player);
        removed = true;
    });
    {
        const std::lock_guard<std::mutex> lock(player.mutex);
        player.go = true;
    }
    player.changed.notify_all();
    pulling.join();
    removing.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(driver->HubCount(), 0u);
    EXPECT_EQ(system->OpenQueueCount(), 0u);
}

} // namespace audiooutputqueuetest
