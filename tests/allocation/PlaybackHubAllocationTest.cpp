// The output queue's refill allocates nothing: the fake sound system's pulls through the queue
// and the hub mixing two players, with a level listener, once the first pulls have passed.
#include "allocation/AllocationHooks.h"
#include "media/audio/CAudioBuffer.h"
#include "media/audio/CAudioDriver.h"
#include "media/audio/IAudioPlaybackInstance.h"
#include "media/audio/SpscByteRing.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Player : rdmultimedia::IAudioPlaybackInstance {
    explicit Player(int16_t value) : value(value) {}
    void FetchFrame(const rdmultimedia::AudioFetchRequest& request) override
    {
        // Bytes() counts bytes and a sample has two, hence the half. The fill writes into the
        // caller's memory and so adds no allocation of its own to the count.
        std::fill(request.samples, request.samples + request.Bytes() / 2, value);
    }
    void Reset() override {}
    int16_t value;
};

} // namespace

TEST(PlaybackHubAllocation, SteadyRefillsThroughTheQueueAndTheHubAllocateNothing)
{
    const auto fake = std::make_shared<rdplatform::FakeAudioSystem>();
    rdplatform::SetProcessAudioSystem(fake);
    float lastLevel = 0;
    // The listener holds a reference to the local lastLevel, so it has to be removed before this
    // function returns.
    rdmultimedia::CAudioBuffer::SetOutputLevelListener([&](const char*, const char*, float level) { lastLevel = level; });
    {
        const auto driver = rdmultimedia::CAudioDriver::getInstance();
        const rdmultimedia::AudioFormat format{48000, 16, 2, rdmultimedia::AudioFormat::kKindRemoteAudio};
        // Values of different size and sign, so that adding them does not cancel to silence and
        // the level stays above zero. Both players live on this stack, and the driver gets their
        // addresses, which is why they are removed before the scope ends.
        Player a(8000), b(-2000);
        for (Player* player : {&a, &b}) {
            auto device = rdmultimedia::AudioDeviceIdentifier::DefaultOutputDevice();
            ASSERT_TRUE(driver->AddPlaybackInstance(player, format, 3840, device));
            driver->StartPlaybackInstance(player);
        }
        const rdplatform::AudioFormat platform{48000, 16, 2};
        // Ten uncounted pulls let the queue and the hub settle first.
        fake->PumpOutputQueue(platform, 10);
        std::size_t allocations = 0;
        for (int i = 0; i < 1000; ++i) {
            const std::size_t before = rdtest::t_allocations;
            const auto played = fake->PumpOutputQueue(platform);
            // The difference is taken before the size check, so what the test macro does is not
            // counted.
            allocations += rdtest::t_allocations - before;
            // 1920 samples of two bytes are the 3840 bytes the players were added with.
            ASSERT_EQ(played.size(), 1920u);
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_GT(lastLevel, 0.0f);
        for (Player* player : {&a, &b})
            driver->RemovePlaybackInstance(player);
    }
    // Clears the process-wide listener before its captured variable goes out of scope.
    rdmultimedia::CAudioBuffer::SetOutputLevelListener(nullptr);
    rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
}

TEST(PlaybackHubAllocation, TheRingsWritesAndReadsAllocateNothing)
{
    rdmultimedia::SpscByteRing ring(960);
    // Allocated before the snapshot, so the vectors' own memory does not count.
    std::vector<uint8_t> block(640, 1), out(640);
    const std::size_t before = rdtest::t_allocations;
    for (int i = 0; i < 1000; ++i) {
        // The rounds move 640000 bytes through a ring made for 960, so its space is reused many
        // times. Consuming the same 640 bytes at the end of a round makes room for the next write.
        ASSERT_TRUE(ring.Produce(block.data(), block.size()));
        ring.Read(out.data(), out.size());
        ring.Consume(out.size());
    }
    EXPECT_EQ(rdtest::t_allocations - before, 0u);
}
