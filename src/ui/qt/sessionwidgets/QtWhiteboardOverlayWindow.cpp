#include "ui/qt/sessionwidgets/QtWhiteboardOverlayWindow.h"

#include "platform/XCompositor.h"
#include "ui/qt/sessionwidgets/WhiteboardOverlayView.h"
#include "ui/sessionwidgets/WhiteboardOverlayInput.h"

#include <QApplication>
#include <QBitmap>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

namespace rdgui {

namespace {

OverlayPoint PointOf(const QMouseEvent* event) { return {event->position().x(), event->position().y()}; }

bool IsTextTool(int tool) { return tool == Whiteboard::Text || tool == Whiteboard::TextBubble; }

// Whether this display blends translucent windows; only X servers without a compositing manager
// do not. Other platforms (offscreen among them) are taken to blend.
bool DisplayBlends()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && rdplatform::CompositorRunning(x11->display());
}

} // namespace

QtWhiteboardOverlayWindow::QtWhiteboardOverlayWindow(WhiteboardOverlayView& store)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
      m_store(store)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setWindowTitle(QStringLiteral("Rondelmark whiteboard"));
    ApplyInputFlags();
    m_store.SetRedraw([this](const QRectF& rect) { OnRedraw(rect); });
}

QtWhiteboardOverlayWindow::~QtWhiteboardOverlayWindow() { m_store.SetRedraw({}); }

void QtWhiteboardOverlayWindow::SetFrame(const QRect& frame)
{
    setGeometry(frame);
    m_store.SetSize(frame.size());
    UpdateShape();
    update();
}

void QtWhiteboardOverlayWindow::SetIgnoresMouseEvents(bool ignore)
{
    if (ignore == m_ignoresMouse)
        return;
    m_ignoresMouse = ignore;
    // The cursor tool, chosen here or by the partner's reset, lets the keys through as well:
    // an open text would otherwise go on taking what the user types into other windows.
    if (ignore && m_respondsToKeys) {
        m_respondsToKeys = false;
        SetWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
        clearFocus();
        if (m_input)
            m_input->OverlayDeactivateTextInput();
    }
    ApplyInputFlags();
    UpdateShape();
}

void QtWhiteboardOverlayWindow::ApplyInputFlags()
{
    setAttribute(Qt::WA_TransparentForMouseEvents, m_ignoresMouse);
    SetWindowFlag(Qt::WindowTransparentForInput, m_ignoresMouse);
}

void QtWhiteboardOverlayWindow::SetWindowFlag(Qt::WindowType flag, bool on)
{
    // A made window changes in place; the widget's own flags would hide it and make it anew.
    if (QWindow* const handle = windowHandle())
        handle->setFlag(flag, on);
    else
        setWindowFlag(flag, on);
}

void QtWhiteboardOverlayWindow::SendToBackOfLevel()
{
    raise();
    for (QWidget* const window : QApplication::topLevelWidgets())
        if (window != this && window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            window->raise();
}

void QtWhiteboardOverlayWindow::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    // The window is mapped by now: the raises that follow stack it.
    if (visible)
        SendToBackOfLevel();
}

void QtWhiteboardOverlayWindow::SetShaped(bool shaped)
{
    m_shapeDecided = true;
    m_shaped = shaped;
    UpdateShape();
}

void QtWhiteboardOverlayWindow::showEvent(QShowEvent* event)
{
    if (!m_shapeDecided) {
        m_shapeDecided = true;
        m_shaped = !DisplayBlends();
    }
    ApplyInputFlags();
    UpdateShape();
    QWidget::showEvent(event);
}

void QtWhiteboardOverlayWindow::OnRedraw(const QRectF& rect)
{
    ScheduleShape();
    if (rect.isEmpty())
        update();
    else
        update(rect.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void QtWhiteboardOverlayWindow::ScheduleShape()
{
    // Every point of a stroke redraws; the shape, read from the whole drawing, follows once.
    if (!m_shaped || m_shapeScheduled)
        return;
    m_shapeScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_shapeScheduled)
            UpdateShape();
    });
}

QRegion QtWhiteboardOverlayWindow::Shape()
{
    if (m_shapeScheduled)
        UpdateShape();
    return m_shape;
}

void QtWhiteboardOverlayWindow::UpdateShape()
{
    m_shapeScheduled = false;
    if (!m_shaped) {
        if (!m_shape.isEmpty()) {
            m_shape = QRegion();
            clearMask();
        }
        return;
    }
    // A drawing tool takes the mouse over the whole monitor, which the shape would cut to the
    // drawing; the window then covers the monitor until the cursor is chosen again.
    QRegion shape;
    if (!m_ignoresMouse) {
        shape = QRegion(rect());
    } else {
        const QImage drawing = m_store.Render();
        shape = QRegion(QBitmap::fromImage(drawing.createAlphaMask(Qt::ThresholdAlphaDither)));
    }
    // An empty mask would be no mask: the whole window. One pixel outside it hides it all.
    if (shape.isEmpty())
        shape = QRegion(-1, -1, 1, 1);
    if (shape != m_shape) {
        m_shape = shape;
        setMask(shape);
    }
}

void QtWhiteboardOverlayWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    m_store.Paint(painter);
}

void QtWhiteboardOverlayWindow::mousePressEvent(QMouseEvent* event)
{
    SendToBackOfLevel();
    if (event->button() != Qt::LeftButton || !m_input)
        return;
    // The first click of a text gives the overlay the keyboard; the one that ends it gives it back.
    if (IsTextTool(m_input->OverlayToolType())) {
        m_respondsToKeys = !m_respondsToKeys;
        SetWindowFlag(Qt::WindowDoesNotAcceptFocus, !m_respondsToKeys);
        if (m_respondsToKeys) {
            activateWindow();
            setFocus(Qt::MouseFocusReason);
        } else {
            clearFocus();
        }
    }
    m_pressed = true;
    m_input->OverlayMouseDown(PointOf(event));
}

void QtWhiteboardOverlayWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed && m_input)
        m_input->OverlayMouseDragged(PointOf(event));
}

void QtWhiteboardOverlayWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (m_input)
        m_input->OverlayMouseUp(PointOf(event));
}

void QtWhiteboardOverlayWindow::keyPressEvent(QKeyEvent* event)
{
    if (!m_input || !m_respondsToKeys)
        return;
    QString text = event->text();
    // Both erasing keys take back the last character typed.
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
        (!text.isEmpty() && text.at(0).unicode() == 127))
        text = QStringLiteral("\b");
    m_input->OverlayKeyDown(text.toStdWString());
}

void QtWhiteboardOverlayWindow::focusOutEvent(QFocusEvent* event)
{
    if (m_respondsToKeys) {
        m_respondsToKeys = false;
        if (m_input)
            m_input->OverlayDeactivateTextInput();
    }
    QWidget::focusOutEvent(event);
}

} // namespace rdgui
