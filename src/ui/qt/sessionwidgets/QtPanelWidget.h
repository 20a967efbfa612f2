// What the control panel reads and sets of a side-panel widget beyond its view's docked and hidden
// flags: its size, whether it is expanded and since when, its content width. A widget's view
// controller (the QWidget that the panel shows) implements it besides QWidget; a view controller
// without it counts as expanded, never collapsed, at the height it asks for.
#pragma once

#include <QRect>
#include <QSize>

#include <chrono>

namespace rdgui {

class QtPanelWidget {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~QtPanelWidget() = default;

    virtual QSize WidgetSize() const = 0;
    virtual bool IsExpanded() const = 0;
    // A widget that changes its size asks the panel to arrange again (the panel's notifications).
    virtual void SetExpanded(bool expanded) = 0;
    virtual Clock::time_point LastExpansionDate() const = 0;
    virtual void SetWidgetContentWidth(int width) { (void)width; }
    // The frame the panel gives the widget's content (at the origin), then the view is placed.
    virtual void SetWidgetFrame(const QRect& frame) { (void)frame; }
    virtual void UpdateWidgetSize() {}
    // The panel's window was resized, or moved to another screen.
    virtual void ArrangeWidget() {}
    virtual void WidgetDidChangeScreen() {}
    // The footer line shows under the last widget only when that one has the panel's background.
    virtual bool HasDefaultBackgroundColor() const { return true; }
};

} // namespace rdgui
