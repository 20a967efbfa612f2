// Driving the fake audio system allocates nothing once its buffers have their size, so that a
// count of the render and capture paths under it is the count of the code they call.
#include "allocation/AllocationHooks.h"
#include "platform/audio/FakeAudioSystem.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rdplatform;

TEST(FakeAudioSystemAllocation, PumpingRenderCaptureAndQueuesAllocatesNothing)
{
    FakeAudioSystem system;
    float captured = 0;
    auto voice = system.OpenDuplex(
        kDefaultInputUid, kDefaultOutputUid, 16000, 1, 320,
        [&](const float* samples, size_t) { captured += samples[0]; },
        [](float* samples, size_t frames) {
            samples[0] = 0.25f;
            return frames / 2;
        });
    auto queue = system.OpenOutputQueue(kDefaultOutputUid, {48000, 16, 2}, 3840,
                                        [](int16_t* samples, size_t) { samples[0] = 1; });
    ASSERT_TRUE(voice.stream->Start().Ok());
    ASSERT_TRUE(queue.stream->Start().Ok());
    const std::vector<float> microphone(320, 0.5f);
    system.PumpRender(320); // the first pumps size the buffers
    system.PumpOutputQueue({48000, 16, 2});

    const size_t before = rdtest::t_allocations;
    for (int i = 0; i < 1000; ++i) {
        system.InjectCapture(microphone);
        ASSERT_EQ(system.PumpRender(320).size(), 320u);
        ASSERT_EQ(system.PumpOutputQueue({48000, 16, 2}).size(), 1920u);
    }
    EXPECT_EQ(rdtest::t_allocations - before, 0u);
    EXPECT_EQ(captured, 500.0f);
}
