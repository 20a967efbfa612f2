// The six menus behind a remote-control view's toolbar items (actions, view, audio and video,
// extras, files, Windows interface events) and the menu properties object they and the toolbar
// follow. Each entry calls its action; entries whose mark, enabled state, visibility or title is a
// property of the model follow it, and a marked entry sets its property, which sends the change.
// The monitors and screen-resolution submenus of the view menu are rebuilt each time they open.
// Main thread only.
#pragma once

#include "ui/qt/remote/ClientViewControllerToolbarController.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace rdgui {

class ClientRemoteProperties;
class ClientViewControllerActions;
class ClientViewControllerToolbarActions;
class ClientViewControllerToolbarMenuProperties;

class ClientViewControllerToolbarMenuController : public QObject {
    Q_OBJECT

public:
    // The tags of the view menu's entries that hold the two submenus.
    static constexpr int kMonitorsMenuTag = 330;
    static constexpr int kScreenResolutionMenuTag = 340;

    // None is owned; all must outlive the menus' use.
    ClientViewControllerToolbarMenuController(ClientViewControllerToolbarActions* adapter,
                                              ClientRemoteProperties* properties, ClientViewControllerActions* actions,
                                              QObject* parent = nullptr);
    ~ClientViewControllerToolbarMenuController() override;

    QMenu* actionsMenu() const { return m_actionsMenu.get(); }
    QMenu* viewMenu() const { return m_viewMenu.get(); }
    QMenu* avMenu() const { return m_avMenu.get(); }
    QMenu* extrasMenu() const { return m_extrasMenu.get(); }
    QMenu* fileMenu() const { return m_fileMenu.get(); }
    QMenu* winUIEventMenu() const { return m_winUIEventMenu.get(); }
    QMenu* monitorsMenu() const { return m_monitorsMenu; }
    QMenu* screenResolutionMenu() const { return m_resolutionMenu; }
    ClientViewControllerToolbarMenuProperties* clientWindowToolbarMenuProperties() const { return m_menuProperties; }
    // The menus and the properties object as the toolbar controller takes them.
    ClientViewToolbarMenus toolbarMenus() const;

    // An entry of any of the menus (submenus included) by its object name, or null.
    QAction* menuAction(const QString& name) const;
    // Empties the menu; the monitors and resolution submenus are then filled afresh.
    void menuNeedsUpdate(QMenu* menu);

private:
    QAction* AddAction(QMenu* menu, const char* name, const wchar_t* textKey, std::function<void()> triggered);
    // A checkable entry whose mark is the int state property; triggering it sets the property.
    QAction* AddState(QMenu* menu, const char* name, const wchar_t* textKey, const char* stateKey);
    void BindEnabled(QAction* action, const char* key);
    void BindHidden(QAction* action, const char* key);
    void BindTitle(QAction* action, const char* key);
    void BuildMenus();
    void createMonitorMenu_Internal(QMenu* menu);
    void createScreenResolutionMenu_Internal(QMenu* menu);

    ClientViewControllerToolbarActions* const m_adapter;
    const QPointer<ClientRemoteProperties> m_properties;
    ClientViewControllerActions* const m_actions;
    ClientViewControllerToolbarMenuProperties* const m_menuProperties;
    std::unique_ptr<QMenu> m_actionsMenu, m_viewMenu, m_avMenu, m_extrasMenu, m_fileMenu, m_winUIEventMenu;
    QMenu* m_monitorsMenu = nullptr;
    QMenu* m_resolutionMenu = nullptr;
};

} // namespace rdgui
