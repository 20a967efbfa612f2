/*
 * Moves a sample target up or down from one boolean per update, using a single counter of the calm
 * updates since the last underrun or shrink.
 */
#include "media/audio/PlaybackBufferSizeEstimator.h"

#include <algorithm>

namespace rdmultimedia {

PlaybackBufferSizeEstimator::PlaybackBufferSizeEstimator(uint32_t samplesPerFrame)
    : m_target(uint32_t(std::min<uint64_t>(uint64_t(samplesPerFrame) * 2, UINT32_MAX)))
{
}

bool PlaybackBufferSizeEstimator::Update(bool underrun)
{
    const uint32_t before = m_target;
    if (underrun) {
        // An underrun after 1000 or more calm updates only restarts the count; a second one soon
        // after it raises the target, say from 640 to 960.
        if (m_counter < kSoonUpdates)
            m_target = std::min(m_target, kMaximum) + kStep;
        m_counter = 0;
    } else {
        if (m_counter > kQuietUpdates) {
            m_target = m_target > kStep ? m_target - kStep : 0;
            m_counter = 0;
        }
        // Only calm updates count: an underrun leaves the count at 0.
        ++m_counter;
    }
    m_target = std::clamp(m_target, kMinimum, kMaximum);
    return m_target != before;
}

} // namespace rdmultimedia
