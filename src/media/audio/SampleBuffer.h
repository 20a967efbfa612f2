// The samples of a 16-bit audio frame as its holders see them: the count and the shared block,
// which a holder may keep alive after the frame is gone.
#pragma once

#include "media/audio/FrameBlockCache.h"

#include <cstdint>
#include <memory>

namespace rdmultimedia {

struct SampleBuffer {
    uint32_t count = 0;
    std::shared_ptr<int16_t[]> samples;
};

// One heap block for the samples and their count, not zero-filled: producers write every sample.
// Taken from this thread's frame block cache.
inline std::shared_ptr<int16_t[]> AllocateSamples(uint32_t count)
{
    return std::allocate_shared_for_overwrite<int16_t[]>(FrameBlockAllocator<int16_t>(), count);
}

} // namespace rdmultimedia
