// The application delegate's three menus: the application menu, the status item's menu and the
// Help menu, whose actions carry the delegate's action names as object names. An action runs its
// target; an action without a target (one whose window or service this program does not have) is
// shown disabled. The desktop has no application-wide menu bar, so the main window offers the
// application and Help menus as its context menu. Main thread only.
#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace rdgui {

class QtApplicationMenus {
public:
    struct Targets {
        std::function<void()> aboutRondelmark;
        std::function<void()> inviteToRemoteControl;
        std::function<void()> openLogFiles;
        std::function<void()> openWebSite;
        std::function<void()> openWebHelp;
        std::function<void()> sendFeedback;
        std::function<void()> sendBetaFeedback;
        std::function<void()> tellAFriend;
        std::function<void()> exitRondelmark;
        std::function<void()> showPreferences;
        std::function<void()> showMainWindow;
        std::function<void()> signIn;
        std::function<void()> showAccountProperties;
        std::function<void()> showContacts;
        std::function<void()> startMeeting;
        std::function<void()> showMeetings;
    };

    explicit QtApplicationMenus(const Targets& targets);
    ~QtApplicationMenus();
    QtApplicationMenus(const QtApplicationMenus&) = delete;
    QtApplicationMenus& operator=(const QtApplicationMenus&) = delete;

    QMenu* MainMenu() const { return m_mainMenu.get(); }
    QMenu* StatusItemMenu() const { return m_statusItemMenu.get(); }
    QMenu* HelpMenu() const { return m_helpMenu.get(); }
    // The first action of that name in the menus; null when there is none.
    QAction* Action(const QString& name) const;

    // Offers the application and Help menus as the window's context menu, and last in it the
    // application menu's Start a Meeting.
    void AttachTo(QWidget* window) const;

private:
    std::unique_ptr<QMenu> m_mainMenu;
    std::unique_ptr<QMenu> m_statusItemMenu;
    std::unique_ptr<QMenu> m_helpMenu;
};

} // namespace rdgui
