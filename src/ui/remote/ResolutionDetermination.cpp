/*
 * Compares each offered resolution with the partner's current one and with a local reference size
 * in a single pass made by the constructor, and keeps the two winners as indexes into the offered
 * list.
 */
#include "ui/remote/ResolutionDetermination.h"

#include "ui/remote/ScalingMetrics.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace rdgui {

ResolutionDetermination::ResolutionDetermination(std::vector<NSSize> availableResolutions,
                                                 const NSSize& originalResolution)
    : ResolutionDetermination(std::move(availableResolutions), originalResolution,
                              ScalingMetrics::Get()->LocalScreenVisibleSize())
{
}

ResolutionDetermination::ResolutionDetermination(std::vector<NSSize> availableResolutions,
                                                 const NSSize& originalResolution, const NSSize& localScreenSize)
    : m_availableResolutions(std::move(availableResolutions)), m_originalResolution(originalResolution)
{
    // Runs after the initialisers, since it reads both members they set.
    DetermineResolution(localScreenSize);
}

void ResolutionDetermination::DetermineResolution(const NSSize& reference)
{
    int64_t smallest = std::numeric_limits<int32_t>::max();
    for (size_t i = 0; i < m_availableResolutions.size(); ++i) {
        const NSSize& size = m_availableResolutions[i];
        // Truncated toward zero, as the partner's sizes are whole pixels with rounding noise.
        const auto dw = int64_t(size.width - m_originalResolution.width);
        // For a current 1920x1080, an offered 1918x1084 differs by -2 and 4 and fits. When several
        // fit, the last one wins.
        const auto dh = int64_t(size.height - m_originalResolution.height);
        if (std::llabs(dw) <= kFitTolerance && std::llabs(dh) <= kFitTolerance)
            m_bestFitIndex = int(i);
        // The distance adds both differences: 1680x1050 against 1920x1080 gives 240 + 30 = 270.
        const int64_t distance = std::llabs(int64_t(size.width - reference.width)) +
                                 std::llabs(int64_t(size.height - reference.height));
        // Among equal distances the first offer stays, except at distance 0, where a later exact
        // match replaces an earlier one.
        if (distance == 0 || distance < smallest)
            m_bestRatingIndex = int(i);
        if (distance < smallest)
            smallest = distance;
    }
}

} // namespace rdgui
