// One local mouse event over the remote screen view, classified for the partner: the button, the
// pressed state, the wheel delta and whether the pointer has left the remote screen. The Qt view
// fills the event record from its QMouseEvent or QWheelEvent (QtMouseEventWrapper); the view's
// mediator turns the formatted values into the panel's mouse input.
#pragma once

#include "screen/CPoint.h"
#include "screen/NSGeometry.h"

#include <cstdint>

namespace rdgui {

// The kinds of mouse event the view passes on, numbered as the wire's platform numbers them.
enum class MouseEventType : uint32_t {
    None = 0,
    LeftDown = 1,
    LeftUp = 2,
    RightDown = 3,
    RightUp = 4,
    Moved = 5,
    LeftDragged = 6,
    RightDragged = 7,
    ScrollWheel = 22,
    OtherDown = 25,
    OtherUp = 26,
    OtherDragged = 27,
};

// The wrapped event as the view saw it.
struct MouseEvent {
    MouseEventType type = MouseEventType::None;
    // Location in the view's coordinates (remote buffer pixels, y upwards).
    NSPoint location;
    // For the other-button events: 2 the middle button, 3 and up further buttons.
    uint32_t buttonNumber = 0;
    bool controlKey = false;
    // Wheel deltas: pixels when precise, else lines.
    float scrollingDeltaX = 0;
    float scrollingDeltaY = 0;
    bool hasPreciseScrollingDeltas = false;
    // Pixels per line of the event's source.
    float pixelsPerLine = kDefaultPixelsPerLine;

    static constexpr float kDefaultPixelsPerLine = 10;
};

class MouseEventWrapper {
public:
    // Buttons of `button`.
    static constexpr uint32_t kButtonNone = 0;
    static constexpr uint32_t kButtonLeft = 1;
    static constexpr uint32_t kButtonMiddle = 2;
    static constexpr uint32_t kButtonRight = 3;
    // Wire button bits of the mouse command.
    static constexpr uint32_t kBitLeft = 1;
    static constexpr uint32_t kBitRight = 2;
    static constexpr uint32_t kBitMiddle = 16;
    // Edges: 0 inside the remote screen.
    static constexpr uint32_t kEdgeNone = 0;
    static constexpr uint32_t kEdgeLeft = 1;
    static constexpr uint32_t kEdgeBottom = 2;
    static constexpr uint32_t kEdgeRight = 3;
    static constexpr uint32_t kEdgeTop = 4;
    static constexpr uint32_t kEdgeRightColumn = 5;

    // Button 0, no wheel, fires.
    MouseEventWrapper() = default;
    // Keeps the event, takes its location as the point and classifies it; ctrlLeftMeansRight is
    // the user default "CtrlLeftMouseMeansRightMouse".
    MouseEventWrapper(const MouseEvent& event, const NSSize& resolution, bool ctrlLeftMeansRight);

    // Classifies the kept event for the partner's native resolution.
    void InitializeWithResolution(const NSSize& resolution, bool ctrlLeftMeansRight);
    static uint32_t EdgeForPoint(const NSPoint& point, const NSSize& resolution);
    // Moves the point onto the edge it crossed.
    void UpdateEdgePointWithResolution(const NSSize& resolution);
    // The same event without the edge, which the copy does not carry.
    MouseEventWrapper Copy() const;

    const MouseEvent& Event() const { return m_event; }
    NSPoint point;
    uint32_t button = kButtonNone;
    bool pressed = false;
    float wheelDelta = 0;
    bool horizontalWheel = false;
    bool simulatesRightClick = false;
    bool shouldFire = true;
    uint32_t edge = kEdgeNone;

    CPoint FormattedPoint() const;
    uint32_t FormattedButton() const;
    bool FormattedIsPressed() const { return pressed; }
    bool FormattedIsHorizontalWheel() const { return horizontalWheel; }

    float WheelDeltaPixelValue() const;
    float WheelDeltaLineValue() const;
    // The delta for the wire: pixels or lines, negated when horizontal, divided by the scale
    // factor (unless it is about 0 or 1), saturated to the signed 16-bit range.
    int16_t FormattedWheelDeltaAsPixelValue(bool pixels, float scaleFactor) const;

private:
    MouseEvent m_event;
};

} // namespace rdgui
