/*
 * Builds three menus from one set of targets and lets the main window borrow two of them.
 * AddAction gives an action its object name, its translated text and its target, and Action later
 * finds it by that name, whatever the language. The same name may stand in more than one menu, as
 * separate actions that run the same target. The menus belong to this object; a window they are
 * attached to only refers to their actions.
 */
#include "ui/qt/shell/QtApplicationMenus.h"

#include "ui/kit/RDFoundation.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace rdgui {

namespace {

// The menus' texts go through the string table, where a text without an entry stands for itself.
QString Translated(const char* text) { return QString::fromStdWString(TLC(QString::fromUtf8(text).toStdWString())); }

// The target is copied into the connection, so the caller's Targets may go once the constructor
// returns. The action belongs to the menu, and being the connection's receiver as well, it takes
// the connection with it.
void AddAction(QMenu& menu, const char* name, const char* text, const std::function<void()>& target)
{
    QAction* action = menu.addAction(Translated(text));
    action->setObjectName(QString::fromLatin1(name));
    action->setEnabled(static_cast<bool>(target));
    if (target)
        QObject::connect(action, &QAction::triggered, action, [target] { target(); });
}

} // namespace

// The menus have no parent widget, so the unique pointers are their sole owners.
QtApplicationMenus::QtApplicationMenus(const Targets& targets)
    : m_mainMenu(std::make_unique<QMenu>(Translated("Rondelmark"))),
      m_statusItemMenu(std::make_unique<QMenu>(Translated("Rondelmark"))),
      m_helpMenu(std::make_unique<QMenu>(Translated("Help")))
{
    QMenu& main = *m_mainMenu;
    AddAction(main, "aboutRondelmark", "About Rondelmark", targets.aboutRondelmark);
    main.addSeparator();
    AddAction(main, "showPreferences", "Preferences…", targets.showPreferences);
    AddAction(main, "showMainWindow", "Show Main Window", targets.showMainWindow);
    main.addSeparator();
    AddAction(main, "signIn", "Sign In…", targets.signIn);
    // A single & would mark the C as a shortcut letter and vanish from the text.
    AddAction(main, "showContacts", "Computers && Contacts", targets.showContacts);
    AddAction(main, "showAccountProperties", "Account Properties…", targets.showAccountProperties);
    main.addSeparator();
    AddAction(main, "startMeeting", "IDS_MENU_START_MEETING", targets.startMeeting);
    // The last action is the one just added, so this block must directly follow its AddAction; an
    // entry put between them would get the icon and tooltip instead.
    if (QAction* start = main.actions().constLast()) {
        start->setIcon(ThemeIcon("call-start"));
        start->setToolTip(Translated("IDS_MENU_START_MEETING_TOOLTIP"));
    }
    AddAction(main, "showMeetings", "IDS_MEETINGLIST_MENU", targets.showMeetings);
    if (QAction* meetings = main.actions().constLast()) {
        meetings->setIcon(ThemeIcon("x-office-calendar"));
        meetings->setToolTip(Translated("IDS_MEETINGLIST_MENU_TOOLTIP"));
    }
    // Qt menus do not show their actions' tooltips unless told to; without this the two set above
    // would stay unseen.
    main.setToolTipsVisible(true);
    AddAction(main, "inviteToRemoteControl", "Invite to Remote Control…", targets.inviteToRemoteControl);
    AddAction(main, "tellAFriend", "Tell a Friend…", targets.tellAFriend);
    main.addSeparator();
    AddAction(main, "exitRondelmark", "Quit Rondelmark", targets.exitRondelmark);

    QMenu& help = *m_helpMenu;
    AddAction(help, "openWebHelp", "Rondelmark Help", targets.openWebHelp);
    AddAction(help, "openWebSite", "Rondelmark Web Site", targets.openWebSite);
    help.addSeparator();
    AddAction(help, "sendFeedback", "Send Feedback…", targets.sendFeedback);
    AddAction(help, "sendBetaFeedback", "Send Beta Feedback…", targets.sendBetaFeedback);
    help.addSeparator();
    AddAction(help, "openLogFiles", "Open Log Files", targets.openLogFiles);

    // These entries repeat names from the application menu, which Action searches first.
    QMenu& status = *m_statusItemMenu;
    AddAction(status, "showMainWindow", "Show Main Window", targets.showMainWindow);
    AddAction(status, "showPreferences", "Preferences…", targets.showPreferences);
    status.addSeparator();
    AddAction(status, "exitRondelmark", "Quit Rondelmark", targets.exitRondelmark);
}

QtApplicationMenus::~QtApplicationMenus() = default;

QAction* QtApplicationMenus::Action(const QString& name) const
{
    // The order decides between equal names: "showMainWindow" gives the application menu's action,
    // and the status item's own is reached through StatusItemMenu.
    for (const QMenu* menu : {m_mainMenu.get(), m_helpMenu.get(), m_statusItemMenu.get()})
        for (QAction* action : menu->actions())
            if (action->objectName() == name)
                return action;
    return nullptr;
}

void QtApplicationMenus::AttachTo(QWidget* window) const
{
    if (!window)
        return;
    // Without shortcuts: the window's own Ctrl+Q already quits, and a second one would block both.
    window->addAction(m_mainMenu->menuAction());
    // A menu's own action opens as a submenu, so the window's context menu shows two submenus and
    // then the single meeting action.
    window->addAction(m_helpMenu->menuAction());
    // Last, where a person finds it at once: the window's own way to host a meeting.
    if (QAction* start = Action(QStringLiteral("startMeeting")))
        window->addAction(start);
    // With this policy Qt builds the context menu from the window's actions, in the order they
    // were added, including those the window already had.
    window->setContextMenuPolicy(Qt::ActionsContextMenu);
}

} // namespace rdgui
