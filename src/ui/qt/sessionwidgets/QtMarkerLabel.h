// The participant marker's label: a small frameless window above the others with the name, placed
// by its top left corner. The marker speaks in points with the origin at the bottom left of the
// main display and y upwards; the window system's origin is the main display's top left, y down.
// Main thread.
#pragma once

#include "ui/sessionwidgets/PointerMarker.h"

#include <QLabel>

#include <memory>

namespace rdgui {

class QtMarkerLabel : public IMarkerLabelView {
public:
    QtMarkerLabel();
    ~QtMarkerLabel() override;

    void PlaceTopLeft(double x, double y) override;
    void SetVisible(bool visible) override;
    void SetText(const std::wstring& text) override;

    QLabel& Label() { return *m_label; }
    // The window's top left for the marker's point.
    static QPoint ToScreen(double x, double y);

private:
    const std::unique_ptr<QLabel> m_label;
};

class QtMarkerLabelFactory : public IMarkerLabelViewFactory {
public:
    std::unique_ptr<IMarkerLabelView> CreateMarkerLabel() override { return std::make_unique<QtMarkerLabel>(); }
    // The markers made from here on show a label window.
    static void Register();
};

} // namespace rdgui
