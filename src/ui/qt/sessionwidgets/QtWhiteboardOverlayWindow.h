// The whiteboard's window over the shared monitor: frameless, above the other windows but beneath
// the program's own that stay on top (the session's panel with the tools), transparent and, while
// the cursor tool is chosen, transparent for input too. It paints the forms of the
// overlay store it is given and hands the local user's mouse and keys to the mediator. Where no
// compositing manager blends it (a bare X server), the window is shaped to the drawn pixels:
// everywhere else the desktop stays visible, on the screen and in any capture of it. Main thread.
#pragma once

#include <QRectF>
#include <QRegion>
#include <QWidget>

namespace rdgui {

class IWhiteboardOverlayInput;
class WhiteboardOverlayView;

class QtWhiteboardOverlayWindow : public QWidget {
    Q_OBJECT
public:
    // The store outlives the window: hiding the overlay keeps every drawing.
    explicit QtWhiteboardOverlayWindow(WhiteboardOverlayView& store);
    ~QtWhiteboardOverlayWindow() override;

    // Not owned; null drops the input.
    void SetInput(IWhiteboardOverlayInput* input) { m_input = input; }
    // Cursor tool: the clicks reach the windows beneath; drawing tools: the overlay takes them.
    void SetIgnoresMouseEvents(bool ignore);
    bool IgnoresMouseEvents() const { return m_ignoresMouse; }
    // Global coordinates, origin at the top left of the virtual desktop.
    void SetFrame(const QRect& frame);
    // Whether the window is shaped to its drawing, and the shape now; decided when first shown,
    // or forced by tests.
    bool IsShaped() const { return m_shaped; }
    void SetShaped(bool shaped);
    // Brought up to date first: a drawing's changes reshape the window once per turn of the loop.
    QRegion Shape();
    // The window takes typing (text tools, after the first click).
    bool RespondsToKeyEvents() const { return m_respondsToKeys; }
    // Raised above the other windows, then the program's other windows that stay on top raised
    // above it: a drawing tool takes the mouse over the whole monitor, and the tools must stay in
    // reach to choose the cursor again. Done whenever the window shows and on each press.
    void SendToBackOfLevel();
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void OnRedraw(const QRectF& rect);
    void UpdateShape();
    void ScheduleShape();
    void ApplyInputFlags();
    void SetWindowFlag(Qt::WindowType flag, bool on);

    WhiteboardOverlayView& m_store;
    IWhiteboardOverlayInput* m_input = nullptr;
    bool m_ignoresMouse = true;
    bool m_shaped = false;
    bool m_shapeDecided = false;
    bool m_respondsToKeys = false;
    bool m_pressed = false;
    bool m_shapeScheduled = false;
    QRegion m_shape;
};

} // namespace rdgui
