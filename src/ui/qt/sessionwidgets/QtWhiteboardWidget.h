// The whiteboard widget with its Qt content: the widget's back end joined with its mediator and
// the side panel's whiteboard view. Made for sessions that ask for the whiteboard once registered.
#pragma once

#include "ui/qt/widgets/QtWidgetContent.h"
#include "ui/sessionwidgets/CRDWidgetWhiteboard.h"
#include "ui/sessionwidgets/WhiteboardMediator.h"

#include <QPointer>

namespace rdgui {

class QtWhiteboardView;

class QtWhiteboardWidget : public CRDWidgetWhiteboard, public QtWidgetContent {
public:
    // Covers the shared monitor as the displays are now.
    QtWhiteboardWidget(const std::shared_ptr<IControl>& control, bool collapsed);

    static void Register();
    static void Unregister();

    std::shared_ptr<RDWidgetMediator> CreateMediator() override;
    QWidget* CreateContentWidget() override;
    std::shared_ptr<rdgui::WhiteboardMediator> Mediator() const;
    // Main thread; null before the frame made it and after it went.
    QtWhiteboardView* View() const { return m_view; }

private:
    QtWhiteboardWidget(const std::shared_ptr<IControl>& control, bool collapsed,
                       const rdgui::WhiteboardMediator::Monitors& monitors);
    QPointer<QtWhiteboardView> m_view;
};

} // namespace rdgui
