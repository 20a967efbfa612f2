#include "login/BlockInformation.h"

#include <algorithm>
#include <limits>

namespace rdclientbase {

static_assert(uint64_t(BlockInformation::kBaseBlockSeconds) << BlockInformation::kMaxDurationLevel <=
              std::numeric_limits<uint32_t>::max());

uint32_t BlockInformation::SaturatedAdd(uint32_t a, uint32_t b)
{
    const uint32_t sum = a + b;
    return sum < a ? std::numeric_limits<uint32_t>::max() : sum;
}

uint32_t BlockInformation::BlockDuration(uint32_t level)
{
    return kBaseBlockSeconds << std::min(level, kMaxDurationLevel);
}

void BlockInformation::CountAttempt()
{
    if (m_failedAttempts < std::numeric_limits<int32_t>::max())
        ++m_failedAttempts;
}

void BlockInformation::ReturnAttempt(uint32_t levelCounted)
{
    if (levelCounted == m_blockLevel && m_failedAttempts > 0)
        --m_failedAttempts;
}

void BlockInformation::MergeBlock(uint32_t blockedUntil, uint32_t level)
{
    m_blockedUntil = std::max(m_blockedUntil, blockedUntil);
    m_blockLevel = std::max(m_blockLevel, level);
}

void BlockInformation::GrowBlock(uint32_t timeGrowth, uint32_t levelGrowth, uint32_t now)
{
    m_blockLevel = SaturatedAdd(m_blockLevel, levelGrowth);
    const uint32_t longest = BlockedUntilAfter(now, m_blockLevel > 0 ? m_blockLevel - 1 : 0);
    m_blockedUntil = std::max(m_blockedUntil, std::min(SaturatedAdd(m_blockedUntil, timeGrowth), longest));
}

uint32_t BlockInformation::BlockedUntilAfter(uint32_t now, uint32_t level)
{
    return SaturatedAdd(now, BlockDuration(level));
}

} // namespace rdclientbase
