// The toolbar of a remote-control view in Qt Widgets, standing above the view in one widget: its
// buttons are the toolbar model's shown items (ClientViewControllerToolbarController), rebuilt as
// the visibility keys insert and remove them; a click goes by the item's tag to the toolbar
// actions, a segment with a menu opens it. It owns, for its view, the session's remote properties,
// the actions adapter, the menus and the connection information window while that is open.
// Main thread only.
#pragma once

#include "ui/qt/remote/ClientWindowToolbarBaseController.h"
#include "ui/qt/remote/ConnectionInfoController.h"
#include "ui/remote/IClientViewToolbar.h"

#include <QPointer>

#include <memory>

class QToolBar;
class QWidget;

namespace rdgui {

class ClientRemoteProperties;
class ClientViewControllerActions;
class ClientViewControllerToolbarActionsAdapter;
class ClientViewControllerToolbarController;
class ClientViewControllerToolbarMenuController;
class SessionCommentViewController;

class QtClientViewToolbar : public IClientViewToolbar,
                            public ClientWindowToolbarDelegate,
                            public ConnectionInfoControllerDelegate {
public:
    // contentWidget (a QWidget*) is placed below the toolbar and given back when this goes.
    QtClientViewToolbar(const std::shared_ptr<ClientViewMediator>& mediator, void* contentWidget, Callbacks callbacks);
    ~QtClientViewToolbar() override;
    QtClientViewToolbar(const QtClientViewToolbar&) = delete;
    QtClientViewToolbar& operator=(const QtClientViewToolbar&) = delete;

    void* NativeWidget() const override;
    QToolBar* toolBar() const { return m_toolBar; }
    ClientViewControllerToolbarActionsAdapter* actions() const { return m_adapter.get(); }
    ClientRemoteProperties* remoteProperties() const { return m_properties.get(); }
    ClientViewControllerToolbarController* toolbarController() const { return m_toolbarController.get(); }
    ClientViewControllerToolbarMenuController* menuController() const { return m_menuController.get(); }
    ConnectionInfoController* connectionInfoController() const { return m_connectionInfo.get(); }
    ClientViewControllerActions* viewActions() const { return m_viewActions.get(); }

    // The item's tag, from a button or a menu.
    void toolbarClicked(int tag) override;
    // Opens the connection information window, or brings the open one forward.
    void showConnectionInfo();
    // Shows the comment's page in a popup below the "comment" button; nothing without that button.
    void showCommentPopover(SessionCommentViewController& comment);
    QWidget* commentPopover() const { return m_commentPopover; }

    // ConnectionInfoControllerDelegate.
    QWidget* window() override;
    void closeConnectionInfo() override;

    // Registers the factory with the client views.
    static void Register();

    // The segmented items drop their labels, then their menus' triangles, while the toolbar is
    // narrower than its items want, the least important items first; they show them again as it
    // widens.
    void fitItemsToWidth();

private:
    void Rebuild();
    // Once, when the events pending now have been handled.
    void fitItemsLater();

    Callbacks m_callbacks;
    QPointer<QWidget> m_container;
    QPointer<QWidget> m_content;
    QToolBar* m_toolBar = nullptr;
    std::unique_ptr<QObject> m_resizeWatcher;
    bool m_fitQueued = false;
    // Kept across showings: the comment's page lives in it once taken.
    QPointer<QWidget> m_commentPopover;
    // Each refers to those before it; they go in the reverse order.
    std::unique_ptr<ClientRemoteProperties> m_properties;
    std::unique_ptr<ClientViewControllerToolbarActionsAdapter> m_adapter;
    std::unique_ptr<ClientViewControllerActions> m_viewActions;
    std::unique_ptr<ClientViewControllerToolbarMenuController> m_menuController;
    std::unique_ptr<ClientViewControllerToolbarController> m_toolbarController;
    std::unique_ptr<ConnectionInfoController> m_connectionInfo;
};

} // namespace rdgui
