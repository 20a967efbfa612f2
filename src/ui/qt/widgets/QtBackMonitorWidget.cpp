/*
 * Ties the back monitor's widget class to its Qt view: the registry gets a factory for the type,
 * the content widget is made on request, and the quality dialog's result goes back through the
 * mediator.
 */
#include "ui/qt/widgets/QtBackMonitorWidget.h"

#include "gui/widgets/BackMonitorMediator.h"
#include "gui/widgets/WidgetClassRegistry.h"
#include "ui/qt/remote/CustomSettingsController.h"
#include "ui/qt/remote/CustomSettingsEditing.h"
#include "ui/qt/remote/DisplayQualitySettings.h"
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
    // Made without a parent and held only by a guarded pointer: this class doesn't delete the
    // view, and m_view turns null when the view goes.
    auto* view = new QtBackMonitorView(GetBackMonitorMediator());
    m_view = view;
    return view;
}

void QtBackMonitorWidget::ShowCustomQualityDialog(const rdshared::TQualitySettingsStruct& quality)
{
    // Does nothing when the pointer is null, whether no dialog was opened yet or the last one is
    // already deleted.
    delete m_customDialog.data();
    const DisplayQualitySettings current(quality);
    const std::weak_ptr<BackMonitorMediator> weak = GetBackMonitorMediator();
    m_customDialog = ShowCustomQualityWindow(
        current,
        [weak](const DisplayQualitySettings& chosen) {
            // The dialog can outlive the mediator, as it holds it weakly; a choice made after that
            // is dropped.
            if (const auto mediator = weak.lock())
                mediator->PushQualitySettings(chosen.qualitySettings());
        },
        m_view.data());
}

void RegisterQtBackMonitorWidgets() { QtBackMonitorWidget::Register(); }
void UnregisterQtBackMonitorWidgets() { QtBackMonitorWidget::Unregister(); }

} // namespace rdgui
