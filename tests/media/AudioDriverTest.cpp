// The audio driver's hubs and their output queues, on the test sound system.
#include "media/AudioTestRig.h"
#include "media/audio/CAudioDataHub.h"
#include "media/audio/CAudioDriver.h"
#include "media/audio/IAudioPlaybackInstance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

using rdmultimedia::AudioDeviceIdentifier;
using rdmultimedia::AudioFormat;
using rdmultimedia::CAudioDriver;
using testing::ElementsAre;
using testing::StartsWith;

// Registers small constant-value players with the audio driver, pumps the fake output queue and
// compares the samples that come out. The driver sorts players by format into hubs, a hub feeds
// one queue, and a pull on that queue calls FetchFrame on the running players and mixes their
// blocks. A player has to be added, then started, before it is heard. The driver comes from
// getInstance, so players must be removed again before they are destroyed.
constexpr AudioFormat kRemoteAudio{48000, 16, 2, AudioFormat::kKindRemoteAudio};
// In bytes: 48000 frames * 2 channels * 2 bytes / 50 = 3840, which is 1920 samples of 16 bits.
constexpr std::size_t kBlock = 3840; // 20 ms

// Plays one value.
struct Player : rdmultimedia::IAudioPlaybackInstance {
    explicit Player(int16_t value) : value(value) {}
    void FetchFrame(const rdmultimedia::AudioFetchRequest& request) override
    {
        // The request's size is in bytes, so half of it is the number of 16-bit samples to fill.
        std::fill(request.samples, request.samples + request.Bytes() / 2, value);
        ++fetched;
    }
    void Reset() override {}
    int16_t value;
    int fetched = 0;
};

// The usage kind has no counterpart in the platform format and is dropped here.
rdplatform::AudioFormat Platform(const AudioFormat& format)
{
    return {format.sampleRate, format.bitsPerSample, format.channels};
}

// Counts samples, not bytes, hence the kBlock / 2 at the callers.
std::vector<int16_t> Block(std::size_t count, int16_t value)
{
    return std::vector<int16_t>(count, value);
}

class AudioDriverTest : public rdtest::AudioTestRig {
protected:
    // What the hub gives now: the queue plays each refill five buffers later, so the block that
    // six pulls end with is the first one refilled by them.
    std::vector<int16_t> Pulled()
    {
        const auto samples = system->PumpOutputQueue(Platform(kRemoteAudio), 6);
        // Without this return, stepping back 1920 samples from the end of an empty vector would be
        // out of range.
        if (samples.empty())
            return {};
        return {samples.end() - long(kBlock / 2), samples.end()};
    }
    // Runs before `a` and `b` are destroyed, so the driver is not left with their addresses. Some
    // tests have already removed them or never added them, so removing an unregistered player has
    // to be harmless.
    ~AudioDriverTest() override
    {
        for (Player* player : {&a, &b})
            driver->RemovePlaybackInstance(player);
    }
    // The driver may write to the device it is given; here that lands in this by-value copy and is
    // lost to the caller.
    bool Add(Player& player, const AudioFormat& format = kRemoteAudio, std::size_t block = kBlock,
             AudioDeviceIdentifier device = AudioDeviceIdentifier::DefaultOutputDevice())
    {
        return driver->AddPlaybackInstance(&player, format, block, device);
    }

    std::shared_ptr<CAudioDriver> driver = CAudioDriver::getInstance();
    // Opposite signs make the mix (709) differ from a plain sum (700), so a change in the mixing
    // formula shows up.
    Player a{1000};
    Player b{-300};
};

TEST_F(AudioDriverTest, InstancesOfOneFormatShareAHubAndItsOneQueue)
{
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b));
    EXPECT_EQ(driver->HubCount(), 1u);
    EXPECT_EQ(system->OpenQueueCount(), 1u);
    driver->RemovePlaybackInstance(&a);
    ASSERT_NE(driver->FindHub(kRemoteAudio), nullptr);
    // The queue stays open while one instance is left; removing the last one takes down hub and
    // queue together.
    EXPECT_TRUE(driver->FindHub(kRemoteAudio)->HasBuffer());
    driver->RemovePlaybackInstance(&b);
    EXPECT_EQ(driver->HubCount(), 0u);
    EXPECT_EQ(system->OpenQueueCount(), 0u);
}

TEST_F(AudioDriverTest, FormatsThatDifferOnlyInUsageGetHubsOfTheirOwnAndUsageZeroIsRefused)
{
    AudioFormat voice = kRemoteAudio;
    voice.kind = AudioFormat::kKindDefault;
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b, voice));
    EXPECT_EQ(driver->HubCount(), 2u);
    voice.kind = 0;
    Player c{1};
    // `c` is a local the fixture does not clean up, which is fine only as long as this is refused.
    // The hub count stays at 2, so the refusal creates no hub either.
    EXPECT_FALSE(Add(c, voice));
    EXPECT_EQ(driver->HubCount(), 2u);
}

TEST_F(AudioDriverTest, AnUnknownDeviceBecomesTheDefaultOutputForTheCaller)
{
    AudioDeviceIdentifier device = AudioDeviceIdentifier::UnknownDevice();
    // Calls the driver directly, not through Add, because the replaced device must come back in
    // this variable.
    ASSERT_TRUE(driver->AddPlaybackInstance(&a, kRemoteAudio, kBlock, device));
    EXPECT_EQ(device, AudioDeviceIdentifier::DefaultOutputDevice());
    EXPECT_EQ(driver->FindHub(kRemoteAudio)->GetOutputDevice(), AudioDeviceIdentifier::DefaultOutputDevice());
}

TEST_F(AudioDriverTest, BadBlockSizesDevicesAndFormatsRegisterNothing)
{
    // 100 ms of this format is 19200 bytes, exactly five blocks of 3840. None of 3841, 3844 and
    // 3846 divides that, and 3841 and 3846 also split a 4-byte frame.
    for (std::size_t block : {std::size_t(3841), std::size_t(3844), std::size_t(3846), std::size_t(0)})
        EXPECT_FALSE(Add(a, kRemoteAudio, block)) << block;
    EXPECT_EQ(system->OpenQueueCount(), 0u);

    EXPECT_FALSE(Add(a, kRemoteAudio, kBlock, AudioDeviceIdentifier("gone-sink")));
    const auto hub = driver->FindHub(kRemoteAudio);
    ASSERT_NE(hub, nullptr); // stays in the map without instances
    EXPECT_EQ(hub->InstanceCount(), 0u);
    EXPECT_EQ(hub->GetOutputDevice(), AudioDeviceIdentifier::InvalidDevice());
    EXPECT_THAT(LinesWith("IAudioSystem::OpenOutputQueue()"),
                ElementsAre(StartsWith("IAudioSystem::OpenOutputQueue() - InvalidDevice")));
    // The same hub object takes the instance on a usable device, so an earlier failed opening does
    // not block it.
    EXPECT_TRUE(Add(a));
    EXPECT_EQ(hub->InstanceCount(), 1u);

    // No channel or no rate: no block fits in 100 ms of it, and no queue is opened.
    for (AudioFormat bad : {AudioFormat{48000, 16, 0, 2}, AudioFormat{0, 16, 2, 2}}) {
        // With no channels, 100 ms is 48000 * 0 * 2 / 10 = 0 bytes, and a rate of 0 gives 0 as
        // well. The add fails, but a hub for the format is still created.
        EXPECT_FALSE(Add(b, bad));
        ASSERT_NE(driver->FindHub(bad), nullptr);
        EXPECT_FALSE(driver->FindHub(bad)->HasBuffer());
    }
    EXPECT_EQ(system->OpenQueueCount(), 1u);
}

TEST_F(AudioDriverTest, TheQueuePlaysTheRunningInstancesMixed)
{
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b));
    // Registered players are silent until started: the queue yields nothing at all, not blocks of
    // zeros.
    EXPECT_TRUE(Pulled().empty());
    driver->StartPlaybackInstance(&a);
    EXPECT_EQ(Pulled(), Block(kBlock / 2, 1000));
    driver->StartPlaybackInstance(&b);
    // The quotient -300000 / 32767 is cut towards zero to -9, so the result is 700 + 9 = 709.
    EXPECT_EQ(Pulled(), Block(kBlock / 2, 709)); // 1000 + -300 - (1000 * -300) / 32767
    driver->StopPlaybackInstance(&a);
    EXPECT_EQ(Pulled(), Block(kBlock / 2, -300));
    driver->StopPlaybackInstance(&b);
    EXPECT_TRUE(Pulled().empty());
}

TEST_F(AudioDriverTest, ADeviceChangeIsAnnouncedAndMovesTheHubsOfItsUsage)
{
    std::vector<std::pair<AudioDeviceIdentifier, AudioDeviceIdentifier>> announced;
    // This callback gets the output first, while SetAudioDevices and the voice sender's callback
    // take the input first.
    driver->ConnectDevicesChanged([&](const AudioDeviceIdentifier& output, const AudioDeviceIdentifier& input) {
        announced.emplace_back(output, input);
    });
    std::vector<AudioDeviceIdentifier> toSender;
    driver->SetVoiceSenderDevices(
        [&](const AudioDeviceIdentifier& input, const AudioDeviceIdentifier&) { toSender.push_back(input); });
    const AudioDeviceIdentifier mic(rdplatform::FakeAudioSystem::kInputUid);
    const AudioDeviceIdentifier speaker(rdplatform::FakeAudioSystem::kOutputUid);

    driver->SetAudioDevices(mic, speaker, 1); // no hubs: the sender hears of it
    EXPECT_THAT(announced, ElementsAre(std::pair{speaker, mic}));
    EXPECT_THAT(toSender, ElementsAre(mic));

    ASSERT_TRUE(Add(a));
    driver->StartPlaybackInstance(&a);
    const AudioDeviceIdentifier otherMic("other-mic");
    // The usage is 1 and the hub's is not, so the hub keeps its default input while the sender
    // gets the new microphone.
    driver->SetAudioDevices(otherMic, speaker, 1); // only remote audio plays: no hub, but the sender
    EXPECT_THAT(toSender, ElementsAre(mic, otherMic));
    EXPECT_EQ(system->OpenQueueCount(), 1u);
    EXPECT_EQ(driver->FindHub(kRemoteAudio)->GetInputDevice(), AudioDeviceIdentifier::DefaultInputDevice());
    driver->SetAudioDevices(mic, speaker, 2);
    const auto hub = driver->FindHub(kRemoteAudio);
    EXPECT_EQ(hub->GetOutputDevice(), speaker);
    EXPECT_EQ(hub->GetInputDevice(), mic);
    EXPECT_EQ(system->OpenQueueCount(), 1u); // the queue reopened on the new device
    // Moving to another device must not stop playback: nobody calls StartPlaybackInstance again
    // before the pull below.
    EXPECT_TRUE(hub->IsPlaying());
    EXPECT_EQ(Pulled(), Block(kBlock / 2, 1000));
    EXPECT_THAT(toSender, ElementsAre(mic, otherMic, mic));
    driver->SetAudioDevices(mic, speaker, 2); // the same devices: only the signal
    EXPECT_EQ(system->OpenQueueCount(), 1u);
    EXPECT_EQ(toSender.size(), 3u);
    // Four SetAudioDevices calls give four signals, but the sender got three, as the last call
    // changed nothing.
    EXPECT_EQ(announced.size(), 4u);
}

// A player that acts on the driver from inside the queue's pull, as one whose sound has ended does.
struct SelfRemovingPlayer : rdmultimedia::IAudioPlaybackInstance {
    void FetchFrame(const rdmultimedia::AudioFetchRequest& request) override
    {
        // The block is filled before `act` runs, so a player that removes itself still delivers
        // this last block.
        std::fill(request.samples, request.samples + request.Bytes() / 2, int16_t(700));
        if (act)
            act(this);
    }
    void Reset() override {}
    std::function<void(SelfRemovingPlayer*)> act;
};

// Pulls one block on a thread of its own; a pull that never returns ends the program, since its
// thread holds the hub's locks.
void PullOrGiveUp(const std::function<void()>& pull)
{
    // Set on the pulling thread and polled on this one, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread puller([&] {
        pull();
        done = true;
    });
    // Waits at most 600 * 50 ms = 30 seconds and leaves the loop early once the pull is done.
    for (int i = 0; i < 600 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) {
        std::fprintf(stderr, "the pull did not return: the hub deadlocked\n");
        // A stuck thread could not be joined, and destroying it unjoined would call
        // std::terminate. _Exit ends the process without running destructors.
        std::_Exit(1);
    }
    // After the join, whatever the pull wrote, such as the caller's `first`, can be read here.
    puller.join();
}

TEST_F(AudioDriverTest, APlayerMayStopOrRemoveItselfFromInsideThePull)
{
    for (const bool remove : {false, true}) {
        SelfRemovingPlayer player;
        player.act = [&](SelfRemovingPlayer* self) {
            if (remove)
                driver->RemovePlaybackInstance(self);
            else
                driver->StopPlaybackInstance(self);
            // Makes the action run once. It stays the last statement, since the assignment
            // destroys the running lambda along with its captures.
            self->act = nullptr;
        };
        ASSERT_TRUE(Add(a));
        AudioDeviceIdentifier device = AudioDeviceIdentifier::DefaultOutputDevice();
        // Add takes a Player, so this other type is registered with the driver directly, which
        // needs a device variable to write to.
        ASSERT_TRUE(driver->AddPlaybackInstance(&player, kRemoteAudio, kBlock, device));
        driver->StartPlaybackInstance(&a);
        driver->StartPlaybackInstance(&player);
        std::vector<int16_t> first;
        PullOrGiveUp([&] { first = Pulled(); });
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first[0], 1679) << remove; // both played once: 1000 + 700 - (1000 * 700) / 32767
        EXPECT_EQ(Pulled()[0], 1000) << remove; // then the other alone
        // Stopping keeps the player registered with the hub; removing takes it out.
        EXPECT_EQ(driver->FindHub(kRemoteAudio)->HasInstance(&player), !remove);
        // Needed after the stop case, because `player` dies at the end of this pass; after the
        // remove case it is a second removal. Both players must go for the counts below to reach
        // 0.
        driver->RemovePlaybackInstance(&player);
        driver->RemovePlaybackInstance(&a);
        EXPECT_EQ(driver->HubCount(), 0u);
        EXPECT_EQ(system->OpenQueueCount(), 0u);
    }
}

} // namespace
