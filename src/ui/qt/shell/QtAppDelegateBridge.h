// The interface's half of the application delegate: it makes the delegate's menus and, where the
// delegate wants one, its status item; gives the delegate the main window's dock tile (the badge
// in the window's title); and turns the application's activation, a click on the status item, the
// chat's message notification and the log-files notification into the delegate's calls. Opening
// the log folder is done here, with the desktop's file manager. Main thread only.
#pragma once

#include "gui/shell/AppDelegateActivation.h"
#include "ui/qt/kit/NamedNotificationCenter.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QObject;

namespace rdgui {

class AppDelegate;
class BuddyClientReceiveListener;
class IMainWindowView;
class QtApplicationMenus;

class QtAppDelegateBridge {
public:
    explicit QtAppDelegateBridge(AppDelegate& delegate);
    ~QtAppDelegateBridge();
    QtAppDelegateBridge(const QtAppDelegateBridge&) = delete;
    QtAppDelegateBridge& operator=(const QtAppDelegateBridge&) = delete;

    // The delegate's main window is made: its title carries the badge, its context menu the menus.
    void MainWindowMade(const std::shared_ptr<IMainWindowView>& view);
    void MainWindowMade(QWidget* window);

    // Opens the user's log folder; where nothing opens it, a box names its path.
    static void OpenLogFiles();
    // How a folder is opened: with the desktop's file manager, unless replaced (empty restores it);
    // false when nothing showed it.
    using FolderOpener = std::function<bool(const QUrl& folder)>;
    static void SetFolderOpener(FolderOpener opener);
    // How the window stands now; a minimised window is not visible.
    static MainWindowState StateOf(const QWidget* window);

    const QtApplicationMenus& Menus() const { return *m_menus; }
    // Turns the contacts list's events into notifications from the bridge's making on.
    const BuddyClientReceiveListener& buddyClientReceiveListener() const { return *m_buddyClientReceiveListener; }

private:
    MainWindowState WindowState() const;

    AppDelegate& m_delegate;
    std::unique_ptr<QtApplicationMenus> m_menus;
    std::unique_ptr<QObject> m_context;
    QPointer<QWidget> m_window;
    // Cleared when the bridge goes, so that work it posted to the main loop does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<bool> m_active = std::make_shared<bool>(false);
    NamedNotificationCenter::ObserverId m_chatObserver = 0;
    NamedNotificationCenter::ObserverId m_logFilesObserver = 0;
    std::unique_ptr<BuddyClientReceiveListener> m_buddyClientReceiveListener;
};

} // namespace rdgui
