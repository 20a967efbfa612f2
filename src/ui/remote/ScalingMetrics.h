// The two measures of the local screen that scaling and resolution choices need: the visible
// frame of the main screen (without panels) and the extent of a scroll bar. The interface
// registers its implementation at start-up; without one both are zero. Main thread only.
#pragma once

#include "screen/NSGeometry.h"

#include <memory>

namespace rdgui {

class ScalingMetrics {
public:
    virtual ~ScalingMetrics() = default;
    // Zero when there is no screen.
    virtual NSSize LocalScreenVisibleSize() const = 0;
    // The width of a vertical scroll bar (the height of a horizontal one) in points.
    virtual float ScrollerWidth() const = 0;

    static void Register(std::shared_ptr<ScalingMetrics> metrics);
    // Never null.
    static std::shared_ptr<ScalingMetrics> Get();
};

} // namespace rdgui
