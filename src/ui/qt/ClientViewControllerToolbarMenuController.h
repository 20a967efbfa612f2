// The menus behind a remote-control view's toolbar items (actions, view, audio and video, extras,
// files, Windows interface events) and the menu properties object whose keys say which items the
// toolbar shows. Each menu entry calls the toolbar actions; the visibility keys follow the
// session's remote properties. The connection information entry asks the owner to open that
// window. Main thread only.
#pragma once

#include "ui/qt/ClientViewControllerToolbarController.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace rdgui {

class ClientRemoteProperties;
class ClientViewControllerToolbarActions;
class ClientViewControllerToolbarMenuProperties;

class ClientViewControllerToolbarMenuController : public QObject {
    Q_OBJECT

public:
    // Neither is owned; both must outlive the menus' use.
    ClientViewControllerToolbarMenuController(ClientViewControllerToolbarActions* actions,
                                              ClientRemoteProperties* properties, QObject* parent = nullptr);
    ~ClientViewControllerToolbarMenuController() override;

    QMenu* actionsMenu() const { return m_actionsMenu.get(); }
    QMenu* viewMenu() const { return m_viewMenu.get(); }
    QMenu* avMenu() const { return m_avMenu.get(); }
    QMenu* extrasMenu() const { return m_extrasMenu.get(); }
    QMenu* fileMenu() const { return m_fileMenu.get(); }
    QMenu* winUIEventMenu() const { return m_winUIEventMenu.get(); }
    ClientViewControllerToolbarMenuProperties* clientWindowToolbarMenuProperties() const { return m_menuProperties; }
    // The menus and the properties object as the toolbar controller takes them.
    ClientViewToolbarMenus toolbarMenus() const;

    // The extras menu's connection information entry.
    void setShowConnectionInfoHandler(std::function<void()> handler) { m_showConnectionInfo = std::move(handler); }
    // An entry of any of the menus by its object name, or null.
    QAction* menuAction(const QString& name) const;

private:
    QAction* AddAction(QMenu* menu, const char* name, const wchar_t* textKey, std::function<void(bool)> triggered,
                       bool checkable = false);
    void BuildMenus();
    void FollowProperties();
    void UpdateVisibility();

    ClientViewControllerToolbarActions* const m_actions;
    const QPointer<ClientRemoteProperties> m_properties;
    ClientViewControllerToolbarMenuProperties* const m_menuProperties;
    std::unique_ptr<QMenu> m_actionsMenu, m_viewMenu, m_avMenu, m_extrasMenu, m_fileMenu, m_winUIEventMenu;
    std::function<void()> m_showConnectionInfo;
};

} // namespace rdgui
