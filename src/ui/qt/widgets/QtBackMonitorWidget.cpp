#include "ui/qt/widgets/QtBackMonitorWidget.h"

#include "gui/widgets/WidgetClassRegistry.h"
#include "ui/qt/widgets/QtBackMonitorView.h"
#include "ui/qt/widgets/QtBackMonitorWidgetRegistration.h"

namespace rdgui {

QtBackMonitorWidget::~QtBackMonitorWidget() = default;

void QtBackMonitorWidget::Register()
{
    WidgetClassRegistry::Instance().Register(kType, [](const auto& control, const auto&, bool collapsed) {
        return std::make_shared<QtBackMonitorWidget>(control, collapsed);
    });
}

void QtBackMonitorWidget::Unregister() { WidgetClassRegistry::Instance().Unregister(kType); }

QWidget* QtBackMonitorWidget::CreateContentWidget()
{
    auto* view = new QtBackMonitorView(GetBackMonitorMediator());
    m_view = view;
    return view;
}

void RegisterQtBackMonitorWidgets() { QtBackMonitorWidget::Register(); }
void UnregisterQtBackMonitorWidgets() { QtBackMonitorWidget::Unregister(); }

} // namespace rdgui
