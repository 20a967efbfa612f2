#include "ui/qt/remote/QtMouseEventWrapper.h"

#include "gui/shell/UserSettingsGUI.h"
#include "settings/RDUserDefaults.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace rdgui {

namespace {

// The platform's button numbers: 0 left, 1 right, 2 middle, 3 and up the further buttons.
uint32_t ButtonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 0;
    case Qt::RightButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    default:
        break;
    }
    uint32_t number = 3;
    for (uint32_t bits = uint32_t(button) >> 3; bits > 1; bits >>= 1)
        ++number;
    return number;
}

Qt::MouseButton LowestButton(Qt::MouseButtons buttons)
{
    const uint32_t bits = uint32_t(buttons.toInt());
    return bits ? Qt::MouseButton(bits & (~bits + 1)) : Qt::NoButton;
}

} // namespace

MouseEvent QtMouseEventWrapper::FromMouseEvent(const QMouseEvent& event, const NSPoint& location)
{
    MouseEvent record;
    record.location = location;
    record.controlKey = event.modifiers().testFlag(Qt::ControlModifier);
    Qt::MouseButton button = event.button();
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        record.type = button == Qt::LeftButton    ? MouseEventType::LeftDown
                      : button == Qt::RightButton ? MouseEventType::RightDown
                                                  : MouseEventType::OtherDown;
        break;
    case QEvent::MouseButtonRelease:
        record.type = button == Qt::LeftButton    ? MouseEventType::LeftUp
                      : button == Qt::RightButton ? MouseEventType::RightUp
                                                  : MouseEventType::OtherUp;
        break;
    case QEvent::MouseMove: {
        const Qt::MouseButtons held = event.buttons();
        if (held.testFlag(Qt::LeftButton)) {
            record.type = MouseEventType::LeftDragged;
            button = Qt::LeftButton;
        } else if (held.testFlag(Qt::RightButton)) {
            record.type = MouseEventType::RightDragged;
            button = Qt::RightButton;
        } else if (held != Qt::NoButton) {
            record.type = MouseEventType::OtherDragged;
            button = LowestButton(held);
        } else {
            record.type = MouseEventType::Moved;
        }
        break;
    }
    default:
        break;
    }
    record.buttonNumber = button == Qt::NoButton ? 0 : ButtonNumber(button);
    return record;
}

MouseEvent QtMouseEventWrapper::FromWheelEvent(const QWheelEvent& event, const NSPoint& location)
{
    MouseEvent record;
    record.type = MouseEventType::ScrollWheel;
    record.location = location;
    record.controlKey = event.modifiers().testFlag(Qt::ControlModifier);
    const QPoint pixels = event.pixelDelta();
    if (!pixels.isNull()) {
        record.hasPreciseScrollingDeltas = true;
        record.scrollingDeltaX = float(pixels.x());
        record.scrollingDeltaY = float(pixels.y());
    } else {
        const QPoint angle = event.angleDelta();
        record.scrollingDeltaX = float(angle.x()) / float(QWheelEvent::DefaultDeltasPerStep);
        record.scrollingDeltaY = float(angle.y()) / float(QWheelEvent::DefaultDeltasPerStep);
    }
    return record;
}

MouseEventWrapper QtMouseEventWrapper::Wrap(const MouseEvent& event, const NSSize& resolution)
{
    // Read only where it can matter: a left press or drag with the control key.
    bool ctrlLeftMeansRight = false;
    if (event.controlKey && (event.type == MouseEventType::LeftDown || event.type == MouseEventType::LeftDragged))
        ctrlLeftMeansRight =
            rdhelper::RDUserDefaults::rdUserDefaults()->boolForKey(UserSettingsGUI::kCtrlLeftMouseMeansRightMouse);
    return MouseEventWrapper(event, resolution, ctrlLeftMeansRight);
}

void QtMouseEventWrapper::PerformControlKeyUpInView(const MouseEventWrapper& wrapper, QWidget* view)
{
    if (!view)
        return;
    // The wrapped event's modifiers with the control key inverted.
    const Qt::KeyboardModifiers modifiers = wrapper.Event().controlKey ? Qt::NoModifier : Qt::ControlModifier;
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, modifiers, 0, 0, 0, QString(), false);
    QCoreApplication::sendEvent(view, &release);
}

} // namespace rdgui
