// Builds the mouse event records of the remote screen view from Qt's mouse and wheel events, and
// releases the control key at the partner after a control-click that stands for a right click.
#pragma once

#include "screen/NSGeometry.h"
#include "ui/remote/MouseEventWrapper.h"

class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace rdgui {

class QtMouseEventWrapper {
public:
    // location: the event's position in view coordinates.
    static MouseEvent FromMouseEvent(const QMouseEvent& event, const NSPoint& location);
    // One notch of a wheel without pixel deltas counts as one line.
    static MouseEvent FromWheelEvent(const QWheelEvent& event, const NSPoint& location);
    // Classified for the partner's native resolution, with the user default
    // "CtrlLeftMouseMeansRightMouse".
    static MouseEventWrapper Wrap(const MouseEvent& event, const NSSize& resolution);
    // Sends the view a release of the control key (the wrapped event's modifiers with control
    // inverted), for its keyboard path to release the key at the partner.
    static void PerformControlKeyUpInView(const MouseEventWrapper& wrapper, QWidget* view);
};

} // namespace rdgui
