// The render path allocates nothing: the fake sound system's render calls through the audio unit
// and the push playback buffer, which ticks the pipeline's clock, once the first calls have
// brought everything to its size.
#include "allocation/AllocationHooks.h"
#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/AudioUnitImpl.h"
#include "media/audio/PushAudioBuffer.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PipelineFactory.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"

#include <gtest/gtest.h>

#include <vector>

using rdmultimedia::AudioDeviceIdentifier;

TEST(AudioRenderAllocation, SteadyRenderThroughTheUnitAndThePushBufferAllocatesNothing)
{
    const auto fake = std::make_shared<rdplatform::FakeAudioSystem>();
    // The fake is installed before the buffer starts, so that its streams are opened on the object
    // this test pumps.
    rdplatform::SetProcessAudioSystem(fake);
    {
        MultimediaPipeline::PipelineFactory factory(nullptr, true);
        const auto clock = factory.CreateClock();
        int ticks = 0;
        clock->Connect([&ticks](uint32_t, bool) { ++ticks; });
        const auto buffer = rdmultimedia::PushAudioBuffer::Create({16000, 16, 1, 1}, 20);
        buffer->SetClock(clock);
        ASSERT_TRUE(buffer->Start(AudioDeviceIdentifier::DefaultOutputDevice(), AudioDeviceIdentifier::DefaultInputDevice()));
        buffer->ResizeBuffer(4096);
        ASSERT_EQ(buffer->SetRunning(true), 1);
        const std::vector<int16_t> frame(320, 500);
        // Warm-up: ten rounds let the buffers reach their size before counting begins. They tick
        // the clock too.
        for (int i = 0; i < 10; ++i) {
            buffer->Push(frame.data(), 320);
            fake->PumpRender(320);
        }
        std::size_t allocations = 0;
        for (int i = 0; i < 1000; ++i) {
            buffer->Push(frame.data(), 320);
            // The snapshot is taken after Push, so the sum covers the render call alone and
            // whatever the pushing side allocates stays out of it.
            const std::size_t before = rdtest::t_allocations;
            fake->PumpRender(320);
            allocations += rdtest::t_allocations - before;
        }
        EXPECT_EQ(allocations, 0u);
        // Shows that the last pump was filled completely, so the zero above was not reached by a
        // path that delivered nothing.
        EXPECT_EQ(fake->LastRenderWritten(), 320u);
        // One tick per pump: 10 from the warm-up and 1000 counted.
        EXPECT_EQ(ticks, 1010);
        buffer->SetRunning(false);
    }
    // Reached after the inner scope has released the test's buffer, clock and factory; a new fake
    // then keeps later tests from sharing this one's state.
    rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
}
