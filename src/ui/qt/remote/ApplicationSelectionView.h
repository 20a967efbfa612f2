// The content of an application-selection overlay: it covers its window and takes the pointer's
// moves. In selecting mode it marks the windows of the application under the pointer (cleared
// and framed, over a tinted screen) and a click picks that application; the overlays of every
// screen leave and enter selecting mode together. Out of it the overlay lets the pointer through.
// Main thread.
#pragma once

#include "ui/remote/ApplicationSelectionPicker.h"

#include <QWidget>

#include <boost/signals2/connection.hpp>

#include <vector>

class QRect;

namespace rdgui {

class ApplicationSelectionView : public QWidget {
public:
    static constexpr int kFrameWidth = 6;
    static constexpr int kTextPointSize = 48;

    // frame: in the parent's coordinates; a new view is selecting.
    explicit ApplicationSelectionView(const QRect& frame, QWidget* parent = nullptr);
    ~ApplicationSelectionView() override;

    // Where the windows under the pointer come from; by default the X display's windows beneath
    // this overlay's window.
    void SetWindowLister(ApplicationSelectionPicker::WindowLister lister);

    // A change reaches the overlay's window (pointer through, tint) and every other overlay.
    void SetSelecting(bool selecting);
    bool IsSelecting() const { return m_selecting; }

    // Window frames that another process of the product reports, in root coordinates.
    void UpdateAppRects(const std::vector<ApplicationRect>& rects);

    const ApplicationSelectionPicker& Picker() const { return m_picker; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<rdplatform::ListedWindow> ListWindows() const;
    void ApplySelecting();
    void PushCursor();
    void PopCursor();
    QRect ToLocal(const ApplicationRect& rect) const;

    ApplicationSelectionPicker::WindowLister m_lister;
    ApplicationSelectionPicker m_picker;
    bool m_selecting = true;
    bool m_cursorPushed = false;
    boost::signals2::scoped_connection m_selectingChanged;
};

} // namespace rdgui
