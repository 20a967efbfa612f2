// Picks, among the screen resolutions the partner offers, the one it uses now (within a few pixels)
// and the one closest to this computer's screen. Made for one build of the resolution menu.
#pragma once

#include "screen/NSGeometry.h"

#include <vector>

namespace rdgui {

class ResolutionDetermination {
public:
    // How far (in pixels, per dimension) an offered resolution may be from the current one.
    static constexpr int kFitTolerance = 4;

    // The local reference is the visible frame of the main screen (ScalingMetrics).
    ResolutionDetermination(std::vector<NSSize> availableResolutions, const NSSize& originalResolution);
    ResolutionDetermination(std::vector<NSSize> availableResolutions, const NSSize& originalResolution,
                            const NSSize& localScreenSize);

    const std::vector<NSSize>& AvailableResolutions() const { return m_availableResolutions; }
    NSSize OriginalResolution() const { return m_originalResolution; }
    // -1 when none.
    int BestFitIndex() const { return m_bestFitIndex; }
    int BestRatingIndex() const { return m_bestRatingIndex; }

private:
    void DetermineResolution(const NSSize& localScreenSize);

    std::vector<NSSize> m_availableResolutions;
    NSSize m_originalResolution;
    int m_bestFitIndex = -1;
    int m_bestRatingIndex = -1;
};

} // namespace rdgui
