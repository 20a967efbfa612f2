#include "ui/remote/MouseEventWrapper.h"

#include <cmath>
#include <cstdlib>

namespace rdgui {

namespace {

constexpr float kEpsilon = 1.1920929e-7f;

// Truncated toward zero and kept inside the 32-bit range; 0 for NaN.
int32_t TruncatedInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(INT32_MAX))
        return INT32_MAX;
    if (value <= double(INT32_MIN))
        return INT32_MIN;
    return int32_t(value);
}

} // namespace

MouseEventWrapper::MouseEventWrapper(const MouseEvent& event, const NSSize& resolution, bool ctrlLeftMeansRight)
    : point(event.location), m_event(event)
{
    InitializeWithResolution(resolution, ctrlLeftMeansRight);
}

void MouseEventWrapper::InitializeWithResolution(const NSSize& resolution, bool ctrlLeftMeansRight)
{
    switch (m_event.type) {
    case MouseEventType::LeftDown:
    case MouseEventType::LeftDragged:
        pressed = true;
        if (ctrlLeftMeansRight && m_event.controlKey) {
            simulatesRightClick = true;
            button = kButtonRight;
        } else {
            button = kButtonLeft;
        }
        break;
    case MouseEventType::LeftUp:
        button = kButtonLeft;
        break;
    case MouseEventType::RightDown:
    case MouseEventType::RightDragged:
        button = kButtonRight;
        pressed = true;
        break;
    case MouseEventType::RightUp:
        button = kButtonRight;
        break;
    case MouseEventType::Moved:
        edge = EdgeForPoint(point, resolution);
        if (edge != kEdgeNone)
            shouldFire = false;
        break;
    case MouseEventType::ScrollWheel:
        if (m_event.scrollingDeltaY != 0) {
            wheelDelta = m_event.scrollingDeltaY;
        } else if (m_event.scrollingDeltaX != 0) {
            wheelDelta = m_event.scrollingDeltaX;
            horizontalWheel = true;
        } else {
            shouldFire = false;
        }
        break;
    case MouseEventType::OtherDown:
    case MouseEventType::OtherDragged:
        if (m_event.buttonNumber == 2) {
            button = kButtonMiddle;
            pressed = true;
        }
        break;
    case MouseEventType::OtherUp:
        if (m_event.buttonNumber == 2)
            button = kButtonMiddle;
        break;
    case MouseEventType::None:
        break;
    }
}

uint32_t MouseEventWrapper::EdgeForPoint(const NSPoint& point, const NSSize& resolution)
{
    const double px = TruncatedInt32(point.x);
    const double py = TruncatedInt32(point.y);
    const double w = resolution.width;
    const double h = resolution.height;
    // The remote screen: from (0, 2), (w - 2) wide and h high.
    if (px >= 0 && px < w - 2 && py >= 2 && py < 2 + h)
        return kEdgeNone;
    if (py < 2)
        return kEdgeBottom;
    if (py > h)
        return kEdgeTop;
    if (px < 0)
        return kEdgeLeft;
    if (px > w - 2)
        return kEdgeRight;
    return kEdgeRightColumn;
}

void MouseEventWrapper::UpdateEdgePointWithResolution(const NSSize& resolution)
{
    switch (edge) {
    case kEdgeLeft:
        point.x = 0;
        break;
    case kEdgeBottom:
        point.y = 2;
        break;
    case kEdgeRight:
        point.x = resolution.width - 2;
        break;
    case kEdgeTop:
        point.y = resolution.height - 2;
        break;
    default:
        break;
    }
}

MouseEventWrapper MouseEventWrapper::Copy() const
{
    MouseEventWrapper copy;
    copy.m_event = m_event;
    copy.point = point;
    copy.pressed = pressed;
    copy.button = button;
    copy.wheelDelta = wheelDelta;
    copy.horizontalWheel = horizontalWheel;
    copy.simulatesRightClick = simulatesRightClick;
    copy.shouldFire = shouldFire;
    return copy;
}

CPoint MouseEventWrapper::FormattedPoint() const { return CPoint(TruncatedInt32(point.x), TruncatedInt32(point.y)); }

uint32_t MouseEventWrapper::FormattedButton() const
{
    switch (button) {
    case kButtonLeft:
        return kBitLeft;
    case kButtonRight:
        return kBitRight;
    case kButtonMiddle:
        return kBitMiddle;
    default:
        return 0;
    }
}

float MouseEventWrapper::WheelDeltaPixelValue() const
{
    if (m_event.hasPreciseScrollingDeltas)
        return wheelDelta;
    const float pixels = wheelDelta * m_event.pixelsPerLine;
    // Less than a line's worth still turns the partner's wheel one notch.
    if (pixels > -10 && pixels < 0)
        return -120;
    if (pixels > 0 && pixels < 10)
        return 120;
    return pixels;
}

float MouseEventWrapper::WheelDeltaLineValue() const
{
    if (!m_event.hasPreciseScrollingDeltas)
        return wheelDelta;
    return m_event.pixelsPerLine > 0 ? wheelDelta / m_event.pixelsPerLine : 0;
}

int16_t MouseEventWrapper::FormattedWheelDeltaAsPixelValue(bool pixels, float scaleFactor) const
{
    if (!(std::fabs(wheelDelta) >= kEpsilon))
        return 0;
    double value = pixels ? WheelDeltaPixelValue() : WheelDeltaLineValue();
    if (horizontalWheel)
        value = -value;
    if (std::fabs(scaleFactor) >= kEpsilon && std::fabs(scaleFactor - 1) >= kEpsilon)
        value /= scaleFactor;
    // Saturated: a large delta must not wrap into the opposite direction.
    if (std::isnan(value))
        return 0;
    value = std::trunc(value);
    if (value > 32767)
        return 32767;
    if (value < -32767)
        return -32767;
    return int16_t(value);
}

} // namespace rdgui
