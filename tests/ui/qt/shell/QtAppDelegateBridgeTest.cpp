// The interface's half of the application delegate, offscreen: the chat's notification raises the
// badge in the main window's title ("3" becomes "4") and activation clears it; the menus run what
// exists and show the rest disabled; the preferences window shows the logging preference and its
// button opens the log folder; without a system tray there is no status item, said once.
#include "ui/qt/TestApplication.h"
#include "ui/qt/shell/QtAppDelegateBridge.h"

#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "gui/shell/AppDelegate.h"
#include "gui/shell/IApplicationShell.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "ui/preferences/PreferenceController.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/shell/QtApplicationMenus.h"
#include "ui/qt/preferences/QtPreferencesGeneralOVPQView.h"
#include "ui/qt/preferences/QtPreferencesWindow.h"
#include "ui/qt/shell/QtStatusItem.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qtappdelegatebridgetest {
namespace {

class QuitRecordingShell : public rdgui::IApplicationShell {
public:
    void Terminate(int status) override { terminations.push_back(status); }
    void SetQuitOnLastWindowClosed(bool) override {}
    void PostToLoop(std::function<void()>) override {}
    void SetAboutToQuit(std::function<void()>) override {}

    std::vector<int> terminations;
};

class QtAppDelegateBridgeTest : public testing::Test {
protected:
    QtAppDelegateBridgeTest()
    {
        rdtest::EnsureApplication();
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        rdgui::PreferenceController::registerClass("PreferencesGeneralOVPQViewController");
        rdgui::QtPreferencesWindow::Register();
        rdgui::QtAppDelegateBridge::SetFolderOpener([this](const QUrl& folder) {
            opened.push_back(folder);
            return true;
        });
    }
    ~QtAppDelegateBridgeTest() override
    {
        rdgui::QtAppDelegateBridge::SetFolderOpener({});
        rdgui::PreferenceController::resetSharedInstance();
        rdgui::PreferenceController::ResetRegisteredClasses();
        rdgui::QtPreferencesWindow::Unregister();
        rdhelper::RDUserDefaults::resetRDUserDefaults();
    }

    static QWidget* PreferencesWindow()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("Preferences") && widget->isVisible())
                return widget;
        return nullptr;
    }
    QUrl LogFolder() const
    {
        return QUrl::fromLocalFile(QString::fromStdWString(rdhelper::CLogging::GetHomeLogDirectory()));
    }

    const rdtest::LogCapture log;
    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    QuitRecordingShell shell;
    rdgui::AppDelegate delegate{shell};
    std::vector<QUrl> opened;
};

void PostChatMessage(std::optional<bool> notifyUser)
{
    QVariantMap info;
    if (notifyUser)
        info.insert(QStringLiteral("RDChatMessageNotifyUserKey"), *notifyUser);
    rdgui::NamedNotificationCenter::defaultCenter().postNotification(QStringLiteral("RDChatMessageReceivedNotification"),
                                                                     info);
}

TEST_F(QtAppDelegateBridgeTest, ChatMessagesBadgeTheWindowTitleUntilTheApplicationBecomesActive)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Rondelmark"));
    rdgui::QtAppDelegateBridge bridge(delegate);
    bridge.MainWindowMade(&window);
    ASSERT_TRUE(delegate.DockTileFacade());
    // The application goes to the background (as the platform says when another program's
    // window is activated).
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);

    delegate.DockTileFacade()->SetBadgeLabel("3");
    PostChatMessage(true);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Rondelmark (4)"));
    PostChatMessage(false);
    PostChatMessage(std::nullopt);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Rondelmark (4)"));

    // Coming to the front clears the badge; a message while active raises nothing.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Rondelmark"));
    PostChatMessage(true);
    EXPECT_EQ(delegate.DockTileFacade()->BadgeLabel(), "");
}

TEST_F(QtAppDelegateBridgeTest, MenusRunWhatExistsAndShowTheRestDisabled)
{
    rdgui::QtAppDelegateBridge bridge(delegate);
    const rdgui::QtApplicationMenus& menus = bridge.Menus();
    const std::map<std::string, bool> enabled{
        {"aboutRondelmark", true},  {"inviteToRemoteControl", true}, {"tellAFriend", true},
        {"openWebSite", false},     {"openWebHelp", false},           {"sendFeedback", false},
        {"sendBetaFeedback", false}, {"openLogFiles", true},          {"exitRondelmark", true},
        {"showPreferences", true},  {"showMainWindow", true},          {"showMeetings", true}};
    for (const auto& [name, on] : enabled) {
        const QAction* action = menus.Action(QString::fromStdString(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(action->isEnabled(), on) << name;
    }
    EXPECT_EQ(menus.StatusItemMenu()->actions().size(), 4); // three actions and a separator
    // No entry's text loses a character to a shortcut mark.
    for (QMenu* menu : {menus.MainMenu(), menus.HelpMenu(), menus.StatusItemMenu()})
        for (const QAction* action : menu->actions())
            EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();

    // Before the window exists, showing it does nothing.
    menus.Action(QStringLiteral("showMainWindow"))->trigger();
    menus.Action(QStringLiteral("openLogFiles"))->trigger();
    EXPECT_EQ(opened, std::vector<QUrl>{LogFolder()});
    menus.Action(QStringLiteral("showPreferences"))->trigger();
    EXPECT_NE(PreferencesWindow(), nullptr);
    menus.Action(QStringLiteral("exitRondelmark"))->trigger();
    EXPECT_EQ(shell.terminations, std::vector<int>{0});

    // The main window carries the application and Help menus as its context menu, and last the
    // application menu's way to host a meeting, with its tooltip.
    QWidget window;
    bridge.MainWindowMade(&window);
    EXPECT_EQ(window.contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* const start = menus.Action(QStringLiteral("startMeeting"));
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(start->text(), QStringLiteral("Start a Meeting"));
    EXPECT_FALSE(start->toolTip().isEmpty());
    EXPECT_EQ(window.actions(),
              (QList<QAction*>{menus.MainMenu()->menuAction(), menus.HelpMenu()->menuAction(), start}));
}

TEST_F(QtAppDelegateBridgeTest, ThePreferencesWindowBindsLoggingAndOpensTheLogFolder)
{
    rdgui::QtAppDelegateBridge bridge(delegate);
    defaults->setBool(true, L"Logging");
    delegate.ShowPreferences();
    QWidget* window = PreferencesWindow();
    ASSERT_NE(window, nullptr);
    auto* pane = window->findChild<rdgui::QtPreferencesGeneralOVPQView*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->LoggingCheckBox()->isChecked());

    // A change is stored when it is applied.
    pane->LoggingCheckBox()->click();
    EXPECT_TRUE(defaults->boolForKey(L"Logging"));
    ASSERT_TRUE(rdgui::PreferenceController::sharedInstance()->apply());
    EXPECT_FALSE(defaults->boolForKey(L"Logging"));
    // The button works whether or not logging is on.
    pane->ShowLogFilesButton()->click();
    EXPECT_EQ(opened, std::vector<QUrl>{LogFolder()});

    // Shown again, the window reads the stored value afresh.
    window->hide();
    defaults->setBool(true, L"Logging");
    delegate.ShowPreferences();
    EXPECT_EQ(PreferencesWindow(), window);
    EXPECT_TRUE(pane->LoggingCheckBox()->isChecked());
}

// Where no file manager shows the log folder, a box names its path instead, and closes.
TEST_F(QtAppDelegateBridgeTest, WithoutAFileManagerABoxNamesTheLogFolder)
{
    rdgui::QtAppDelegateBridge::SetFolderOpener([](const QUrl&) { return false; });
    rdgui::QtAppDelegateBridge::OpenLogFiles();
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == QStringLiteral("LogFolderBox"))
            box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(LogFolder().toLocalFile())) << box->text().toStdString();
    EXPECT_TRUE(box->text().endsWith(QLatin1Char('.')));
    box->close();
}

TEST_F(QtAppDelegateBridgeTest, WithoutASystemTrayThereIsNoStatusItem)
{
    QMenu menu;
    EXPECT_EQ(rdgui::QtStatusItem::Create(&menu, {}), nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), rdhelper::WStringToUtf8(rdgui::QtStatusItem::kNoTrayLine)), 1);

    // The images themselves: the template one becomes a mask icon.
    rdgui::QtStatusItem item(&menu, {});
    item.SetImages(rdgui::AppDelegateStatusItem::MenuBarItemImages(true));
    EXPECT_TRUE(item.Icon().isMask());
    item.SetImages(rdgui::AppDelegateStatusItem::MenuBarItemImages(false));
    EXPECT_FALSE(item.Icon().isMask());
    EXPECT_FALSE(item.Icon().isNull());
}

TEST(QtAppDelegateBridge, AMinimisedWindowIsNotVisible)
{
    rdtest::EnsureApplication();
    QWidget window;
    EXPECT_EQ(rdgui::QtAppDelegateBridge::StateOf(&window), (rdgui::MainWindowState{false, false}));
    window.show();
    EXPECT_EQ(rdgui::QtAppDelegateBridge::StateOf(&window), (rdgui::MainWindowState{true, false}));
    window.showMinimized();
    EXPECT_EQ(rdgui::QtAppDelegateBridge::StateOf(&window), (rdgui::MainWindowState{false, true}));
}

} // namespace
} // namespace qtappdelegatebridgetest
