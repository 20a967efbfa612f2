/*
 * Joins the whiteboard's back end with its mediator and Qt view. The registered factory makes a
 * widget whose public constructor takes one reading of the monitors and passes it on.
 * CreateMediator binds a mediator to the widget, and CreateContentWidget needs that mediator,
 * giving null when there is none yet.
 */
#include "ui/qt/sessionwidgets/QtWhiteboardWidget.h"

#include "gui/widgets/WidgetClassRegistry.h"
#include "ui/qt/sessionwidgets/QtWhiteboardRegistration.h"
#include "ui/qt/sessionwidgets/QtWhiteboardView.h"
#include "ui/sessionwidgets/WhiteboardMediator.h"

namespace rdgui {

namespace {

CRect MonitorArea(const rdgui::WhiteboardMediator::Monitors& monitors)
{
    return CRect(0, 0, monitors.shown.Width(), monitors.shown.Height());
}

// Measured from the virtual screen's corner, so it is not negative for a monitor inside it: with
// the virtual screen starting at -1920, a monitor at 0 has the offset 1920.
CPoint MonitorOffset(const rdgui::WhiteboardMediator::Monitors& monitors)
{
    return CPoint(monitors.shown.left - monitors.virtualScreen.left, monitors.shown.top - monitors.virtualScreen.top);
}

} // namespace

QtWhiteboardWidget::QtWhiteboardWidget(const std::shared_ptr<IControl>& control, bool collapsed)
    : QtWhiteboardWidget(control, collapsed, rdgui::WhiteboardMediator::ReadMonitors())
{
}

// Area and offset come from the same reading, so a display change between two readings cannot make
// them disagree.
QtWhiteboardWidget::QtWhiteboardWidget(const std::shared_ptr<IControl>& control, bool collapsed,
                                       const rdgui::WhiteboardMediator::Monitors& monitors)
    : CRDWidgetWhiteboard(control, MonitorArea(monitors), MonitorOffset(monitors), collapsed)
{
}

void QtWhiteboardWidget::Register()
{
    WidgetClassRegistry::Instance().Register(kWidgetType, [](const auto& control, const auto&, bool collapsed) {
        return std::make_shared<QtWhiteboardWidget>(control, collapsed);
    });
}

void QtWhiteboardWidget::Unregister() { WidgetClassRegistry::Instance().Unregister(kWidgetType); }

std::shared_ptr<RDWidgetMediator> QtWhiteboardWidget::CreateMediator()
{
    return std::make_shared<rdgui::WhiteboardMediator>(LockViewSelf());
}

std::shared_ptr<rdgui::WhiteboardMediator> QtWhiteboardWidget::Mediator() const
{
    return std::dynamic_pointer_cast<rdgui::WhiteboardMediator>(GetMediator());
}

QWidget* QtWhiteboardWidget::CreateContentWidget()
{
    const auto mediator = Mediator();
    if (!mediator)
        return nullptr;
    auto* view = new QtWhiteboardView(mediator);
    // A QPointer, which owns nothing and becomes null when the view is destroyed.
    m_view = view;
    return view;
}

void RegisterQtWhiteboardWidget() { QtWhiteboardWidget::Register(); }
void UnregisterQtWhiteboardWidget() { QtWhiteboardWidget::Unregister(); }

} // namespace rdgui
