/*
 * Computes block times in 32-bit seconds, capping the level before the shift and the sum at the
 * largest value.
 */
#include "session/BlockInformation.h"

#include <algorithm>
#include <limits>

namespace rdclientbase {

// At level 27 the duration is 30 * 2^27 = 4026531840, just under 4294967295; one level more would
// not fit.
static_assert(uint64_t(BlockInformation::kBaseBlockSeconds) << BlockInformation::kMaxDurationLevel <=
              std::numeric_limits<uint32_t>::max());

uint32_t BlockInformation::SaturatedAdd(uint32_t a, uint32_t b)
{
    // Unsigned addition wraps, and a wrapped sum is smaller than a.
    const uint32_t sum = a + b;
    return sum < a ? std::numeric_limits<uint32_t>::max() : sum;
}

uint32_t BlockInformation::BlockDuration(uint32_t level)
{
    return kBaseBlockSeconds << std::min(level, kMaxDurationLevel);
}

uint32_t BlockInformation::BlockedUntilAfter(uint32_t now, uint32_t level)
{
    return SaturatedAdd(now, BlockDuration(level));
}

} // namespace rdclientbase
