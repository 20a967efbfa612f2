/*
 * Connects the application delegate to Qt. The constructor fills the menu targets, builds the
 * menus, then the status item that shows one of them, and last starts to follow activation and the
 * two notifications. The main window arrives later through MainWindowMade, so whatever needs it
 * reads m_window at the time of use. Notifications may come on any thread and are passed to the
 * main thread under a shared flag, which the destructor clears before it takes anything down.
 */
#include "ui/qt/shell/QtAppDelegateBridge.h"

#include "gui/meeting/MailUtil.h"
#include "gui/shell/AppDelegate.h"
#include "gui/shell/AppDelegateStatusItem.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/preferences/PreferencesGeneralOVPQViewController.h"
#include "ui/qt/account/AccountWindows.h"
#include "ui/qt/account/BuddyClientReceiveListener.h"
#include "ui/qt/meetings/QtMeetingListWindow.h"
#include "ui/qt/shell/QtApplicationMenus.h"
#include "ui/kit/MainWindowInterface.h"
#include "core/GenericSessionIdentifier.h"
#include "ui/qt/shell/QtLauncherEntryTile.h"
#include "ui/qt/kit/AboutController.h"
#include "ui/qt/shell/QtMainWindowView.h"
#include "ui/qt/shell/QtStatusItem.h"
#include "ui/qt/kit/RDLogging.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace rdgui {

namespace {

// Runs the call on the main thread while the bridge exists.
void OnMainThread(const std::shared_ptr<bool>& alive, std::function<void()> call)
{
    // The flag's value is tested as well as its existence: the observers hold shared copies, so
    // the flag can still exist after the bridge has cleared it.
    CMainThreadCall::RunOrPost([alive = std::weak_ptr<bool>(alive), call = std::move(call)] {
        if (const auto living = alive.lock(); living && *living)
            call();
    });
}

QtAppDelegateBridge::FolderOpener& Opener()
{
    // One opener for the whole process, made at first use; while it is empty, OpenLogFiles turns
    // to the file manager.
    static QtAppDelegateBridge::FolderOpener opener;
    return opener;
}

// The desktop's file manager, when one is set up for folders: without one the opener may start
// and show nothing.
bool OpenWithFileManager(const QUrl& folder)
{
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (mime.isEmpty())
        return false;
    QProcess query;
    query.start(mime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
    // This blocks the caller for up to two seconds. The exit code means something only once the
    // process has finished, so the wait is tested first; a query that succeeds but prints nothing
    // counts as no file manager.
    if (!query.waitForFinished(2000) || query.exitCode() != 0 || query.readAllStandardOutput().trimmed().isEmpty())
        return false;
    return QDesktopServices::openUrl(folder);
}

} // namespace

QtAppDelegateBridge::QtAppDelegateBridge(AppDelegate& delegate)
    : m_delegate(delegate), m_context(std::make_unique<QObject>())
{
    // The targets left unset here, those for the web pages and for feedback, give disabled menu
    // entries.
    QtApplicationMenus::Targets targets;
    targets.openLogFiles = [] { OpenLogFiles(); };
    targets.aboutRondelmark = [] { AboutController::showAbout(); };
    targets.exitRondelmark = [this] { m_delegate.ExitRondelmark(); };
    targets.showPreferences = [this] { m_delegate.ShowPreferences(); };
    targets.showMainWindow = [this] { m_delegate.ShowMainWindow(); };
    // The window is read when the action runs; at this point it is still null.
    targets.signIn = [this] { ShowSignInDialog(m_window); };
    targets.showAccountProperties = [this] { ShowAccountPropertiesDialog(m_window); };
    targets.showContacts = [] { ShowContactsWindow(); };
    // A new meeting hosted here, which others join by the meeting ID it gets.
    targets.startMeeting = [] {
        MainWindowInterface::SharedInstance().ConnectMeeting(rdhelper::MeetingIdentifier::NewMeetingText);
    };
    targets.showMeetings = [] { ShowMeetingListWindow(); };
    targets.inviteToRemoteControl = [] { MailUtil::Shared()->ComposeRemoteControlInvitation(); };
    targets.tellAFriend = [] {
        MailUtil::Shared()->ComposeMessage(MailUtil::CreatePlaceholderMap(), {}, GetLocalizedWString(L"IDS_INVITE_DEFAULTSUBJECT"),
                                           GetLocalizedWString(L"IDS_TELL_A_FRIEND"),
                                           GetLocalizedWString(L"IDS_MAILTO_CAPTION_PARTNER"));
    };
    m_menus = std::make_unique<QtApplicationMenus>(targets);
    InstallAccountWindows();

    // Needs the menus made above: the status item gets a plain pointer to a menu that m_menus
    // owns.
    if (AppDelegate::WantsMenuBarItem())
        m_delegate.SetStatusItem(QtStatusItem::Create(m_menus->StatusItemMenu(), [this] {
            m_delegate.ApplicationShouldHandleReopen(WindowState());
        }));

    // Followed from the changes, which come on the main thread like the chat's calls below.
    *m_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    // With m_context as the receiver, the connection ends when the bridge destroys that object, so
    // the captured bridge is not used after it.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_context.get(),
                     [this](Qt::ApplicationState state) {
                         // Compared with the old value before that is overwritten, so only a
                         // change counts: inactive to active calls the delegate, a repeated active
                         // does not.
                         const bool becameActive = state == Qt::ApplicationActive && !*m_active;
                         *m_active = state == Qt::ApplicationActive;
                         if (becameActive)
                             m_delegate.ApplicationDidBecomeActive(WindowState());
                     });

    // The observers may run on any thread, also while the bridge goes: they touch only what they
    // hold, and the delegate on the main thread while the bridge lives.
    auto& center = NamedNotificationCenter::defaultCenter();
    m_chatObserver = center.addObserver(
        QString::fromLatin1(AppDelegateStatusItem::kChatMessageReceivedNotification),
        [alive = m_alive, active = m_active, delegate = &m_delegate](const QString&, const QVariantMap& userInfo) {
            // Read here, on the notifying thread, so that a plain bool travels to the main thread.
            // A missing key reads as false.
            const bool notifyUser = userInfo.value(QString::fromLatin1(AppDelegateStatusItem::kChatMessageNotifyUserKey))
                                        .toBool();
            // The active flag is read when the call runs, not when the message came in, so it is
            // touched on the main thread alone.
            OnMainThread(alive, [active, delegate, notifyUser] { delegate->ChatMessageReceived(*active, notifyUser); });
        });
    m_logFilesObserver = center.addObserver(
        QString::fromLatin1(PreferencesGeneralOVPQViewController::kShowLogFilesNotification),
        [alive = m_alive](const QString&, const QVariantMap&) { OnMainThread(alive, [] { OpenLogFiles(); }); });
    m_buddyClientReceiveListener = std::make_unique<BuddyClientReceiveListener>();
}

QtAppDelegateBridge::~QtAppDelegateBridge()
{
    *m_alive = false;
    // The flag is already false here, so calls that the observers posted earlier find it and do
    // nothing.
    auto& center = NamedNotificationCenter::defaultCenter();
    center.removeObserver(m_chatObserver);
    center.removeObserver(m_logFilesObserver);
    // The delegate is held by reference and outlives this destructor, while the status item uses
    // the bridge's menu and a callback into the bridge; it is dropped before those members go.
    m_delegate.SetStatusItem(nullptr);
    m_delegate.SetDockTile(nullptr);
    CloseMeetingListWindow();
    CloseAccountWindows();
}

void QtAppDelegateBridge::MainWindowMade(const std::shared_ptr<IMainWindowView>& view)
{
    // A null view, or one that is not a Qt window, fails the cast and is passed over.
    if (const auto* qtView = dynamic_cast<const QtMainWindowView*>(view.get()))
        MainWindowMade(qtView->Widget());
}

void QtAppDelegateBridge::MainWindowMade(QWidget* window)
{
    // A QPointer, so it turns null when the window is destroyed; WindowState then gives the
    // default state.
    m_window = window;
    m_menus->AttachTo(window);
    m_delegate.SetDockTile(QtLauncherEntryTile::MakeDockTile(window));
}

void QtAppDelegateBridge::OpenLogFiles()
{
    const QString folder = RDLogging::sharedInstance().homeLogDirectory();
    const QUrl url = QUrl::fromLocalFile(folder);
    // A replaced opener decides alone: when it returns false the box follows, without a try at the
    // file manager.
    if (Opener() ? Opener()(url) : OpenWithFileManager(url))
        return;
    RDLogging::sharedInstance().logWarningWithFormat("AppDelegate: no file manager opens the log folder %s",
                                                     folder.toLocal8Bit().constData());
    // Where no file manager shows it, the folder's path is shown instead, to be copied.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Rondelmark"),
                                QStringLiteral("No file manager can show the log folder. The log files are in %1.")
                                    .arg(folder));
    box->setObjectName(QStringLiteral("LogFolderBox"));
    // Plain text keeps a path with characters such as < or & from being read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Nothing else holds the box, which stays open after this function returns, so closing it must
    // also delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void QtAppDelegateBridge::SetFolderOpener(FolderOpener opener) { Opener() = std::move(opener); }

MainWindowState QtAppDelegateBridge::StateOf(const QWidget* window)
{
    if (!window)
        return {};
    // Qt counts a minimised window as visible, hence the second test: a minimised window gives
    // false and true, an open one true and false.
    return {window->isVisible() && !window->isMinimized(), window->isMinimized()};
}

MainWindowState QtAppDelegateBridge::WindowState() const { return StateOf(m_window); }

} // namespace rdgui
