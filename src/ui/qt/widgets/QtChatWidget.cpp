/*
 * Connects the chat widget to Qt: a registered factory makes the widget, which later builds its
 * own view and tracks it through a guarded pointer that turns null when the view is deleted.
 */
#include "ui/qt/widgets/QtChatWidget.h"

#include "gui/widgets/WidgetClassRegistry.h"
#include "ui/qt/widgets/QtChatView.h"
#include "ui/qt/widgets/QtChatWidgetRegistration.h"

namespace rdgui {

QtChatWidget::~QtChatWidget() = default;

void QtChatWidget::Register()
{
    WidgetClassRegistry::Instance().Register(kWidgetType, [](const auto& control, const auto&, bool collapsed) {
        return std::make_shared<QtChatWidget>(control, collapsed);
    });
}

void QtChatWidget::Unregister() { WidgetClassRegistry::Instance().Unregister(kWidgetType); }

QWidget* QtChatWidget::CreateContentWidget()
{
    // The view keeps this only weakly, so neither keeps the other alive.
    auto* view = new QtChatView(std::dynamic_pointer_cast<CRDWidgetChat>(LockViewSelf()));
    m_view = view;
    return view;
}

void RegisterQtChatWidget() { QtChatWidget::Register(); }
void UnregisterQtChatWidget() { QtChatWidget::Unregister(); }

} // namespace rdgui
