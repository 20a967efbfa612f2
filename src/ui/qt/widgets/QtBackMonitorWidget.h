// The back-monitor widget with its Qt content: the class the side panel makes for type 64.
#pragma once

#include "gui/widgets/BackMonitorWidget.h"
#include "ui/qt/widgets/QtWidgetContent.h"

#include <QPointer>

namespace rdgui {

class QtBackMonitorView;

class QtBackMonitorWidget : public BackMonitorWidget, public QtWidgetContent {
public:
    using BackMonitorWidget::BackMonitorWidget;
    ~QtBackMonitorWidget() override;

    static void Register();
    static void Unregister();

    QWidget* CreateContentWidget() override;
    // Main thread; null before the frame made it and after it went.
    QtBackMonitorView* View() const { return m_view; }

protected:
    void ShowCustomQualityDialog(const rdshared::TQualitySettingsStruct& quality) override;

private:
    QPointer<QtBackMonitorView> m_view;
    // An open dialog is replaced by the next.
    QPointer<QObject> m_customDialog;
};

} // namespace rdgui
