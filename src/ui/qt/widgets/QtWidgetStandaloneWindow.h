// The small window of a widget torn out of its panel: a tool window (frameless for a widget that
// cannot be resized) that holds the widget's frame, sizes itself to it, can be resized only while the
// widget is expanded, keeps its top edge on the screen and stays out of the screen capture. Closing
// it gives the widget back to its panel. At most one per widget; it deletes itself once closed.
#pragma once

#include "ui/remote/DontGrabThisWindow.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace rdgui {

class QtWidgetFrame;

class QtWidgetStandaloneWindow : public QWidget {
public:
    // The content's top left at the point, in global coordinates.
    QtWidgetStandaloneWindow(QtWidgetFrame* frame, const QPoint& contentTopLeft);
    ~QtWidgetStandaloneWindow() override;

    QtWidgetFrame* Frame() const { return m_frame; }
    // Follows the widget's size; the top edge stays where it is.
    void WidgetWasResized();
    // Closes without giving the frame back: the widget goes, or opens another window.
    void Release();
    // The X window ID that the capture leaves out; 0 before the window is shown.
    int32_t WindowNumber() const { return m_dontGrab.GetWindowID(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateConstraints();

    QPointer<QtWidgetFrame> m_frame;
    DontGrabThisWindow m_dontGrab;
    std::vector<uint64_t> m_observers;
    bool m_sizing = false;
};

} // namespace rdgui
