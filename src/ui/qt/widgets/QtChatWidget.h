// The chat widget with its Qt content: the class the side panel makes for type 1.
#pragma once

#include "ui/qt/widgets/QtWidgetContent.h"
#include "ui/widgets/CRDWidgetChat.h"

#include <QPointer>

namespace rdgui {

class QtChatView;

class QtChatWidget : public CRDWidgetChat, public QtWidgetContent {
public:
    using CRDWidgetChat::CRDWidgetChat;
    ~QtChatWidget() override;

    static void Register();
    static void Unregister();

    QWidget* CreateContentWidget() override;
    // Main thread; null before the frame made it and after it went.
    QtChatView* View() const { return m_view; }

private:
    QPointer<QtChatView> m_view;
};

} // namespace rdgui
