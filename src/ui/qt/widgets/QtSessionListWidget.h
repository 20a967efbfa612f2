// The session-list widget with its Qt content: the class the side panel makes for type 256. Its
// mediator is the panel the widget drives.
#pragma once

#include "ui/qt/widgets/QtSessionListWidgetRegistration.h"
#include "ui/qt/widgets/QtWidgetContent.h"
#include "ui/widgets/SessionListWidget.h"

namespace rdgui {

class QtSessionListView;

class QtSessionListWidget : public SessionListWidget, public QtWidgetContent {
public:
    using SessionListWidget::SessionListWidget;
    ~QtSessionListWidget() override;

    static void Register();
    static void Unregister();

    std::shared_ptr<RDWidgetMediator> CreateMediator() override;
    QWidget* CreateContentWidget() override;
    // Main thread; null before the frame made it and after it went.
    QtSessionListView* View() const;
};

} // namespace rdgui
