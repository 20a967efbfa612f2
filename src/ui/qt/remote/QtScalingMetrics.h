// The local screen's measures for scaling: the primary screen's available geometry and the
// style's scroll-bar extent.
#pragma once

#include "ui/remote/ScalingMetrics.h"

namespace rdgui {

class QtScalingMetrics : public ScalingMetrics {
public:
    NSSize LocalScreenVisibleSize() const override;
    float ScrollerWidth() const override;
};

} // namespace rdgui
