// The toolbar actions of a remote-control view carried to a real controlling session: the switch
// of the partner's input and its black screen, the actions that ask first, the widgets, the
// quality, the windows it makes, and a mediator that is reset; then the Qt toolbar whose buttons
// and menus call them.
#include "ui/qt/remote/ClientViewControllerToolbarActionsAdapter.h"

#include "support/ControllingSessionFixture.h"
#include "support/FakeControlPanel.h"
#include "support/FakeAccountBackend.h"
#include "support/LogCapture.h"

#include "gui/remote/CWidgetManager.h"
#include "session/CParticipantManager.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/TQualitySettingsStruct.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountWrapper.h"
#include "ui/qt/account/BuddyAccountProperties.h"
#include "ui/qt/remote/ClientRemoteProperties.h"
#include "ui/qt/remote/ClientViewControllerActions.h"
#include "ui/qt/remote/ClientViewControllerToolbarController.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuController.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuProperties.h"
#include "ui/qt/remote/ConnectionInfoController.h"
#include "ui/qt/remote/DisplayQualitySettings.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/remote/QtClientViewToolbar.h"
#include "ui/qt/remote/QtClientWindowView.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/remote/SessionCommentViewController.h"
#include "ui/remote/ClientViewController.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/IClientViewToolbar.h"
#include "ui/files/FileTransferWindowFakes.h"
#include "ui/files/IFileTransferWindowView.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <set>
#include <vector>

namespace clientviewtoolbaractionstest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::CClient;
using rdgui::ClientViewControllerToolbarActionsAdapter;
using rdgui::ClientViewMediator;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

constexpr uint32_t kSessionId = 8814;
const ParticipantIdentifier kPartnerId{kSessionId, 6221};

std::shared_ptr<BCommand> PartnerRecord(const RCAccessControl& record)
{
    auto command = std::make_shared<BCommand>(CClient::kTypeAccessControlSettings, BCommand::ClassSession);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(record, *command);
    return command;
}

class ToolbarActionsTest : public rdtest::ControllingSessionFixture {
protected:
    ToolbarActionsTest() : ControllingSessionFixture(kSessionId, kPartnerId, 25) { rdtest::EnsureApplication(); }

    void SetUp() override
    {
        rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::QtMainThreadLoop>());
        ClientViewControllerToolbarActionsAdapter::PostMediatorResetNotifications();
        Start();
    }
    void TearDown() override
    {
        adapter.reset();
        properties.reset();
        mediator.reset();
        rdgui::CWidgetManager::SetInstance(nullptr);
        ClientViewMediator::SetResetObserver(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // The session with the partner's full record, its view's mediator, properties and actions.
    void Start()
    {
        auto parameters = std::make_shared<CConnectParam>();
        parameters->SetConnectionMode(CConnectParam::ModeRemoteControl);
        StartSession(parameters, RCAccessControl(RCAccessControl::FullAccess));
        client->Received_RDCommand(PartnerRecord(RCAccessControl(RCAccessControl::FullAccess)));
        mediator = ClientViewMediator::Create(client, nullptr, false);
        properties = std::make_unique<rdgui::ClientRemoteProperties>(client);
        QCoreApplication::processEvents();
        adapter = std::make_unique<ClientViewControllerToolbarActionsAdapter>(mediator, properties.get());
    }

    std::vector<BCommand> Sent(uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
                sent.command.GetType() == type)
                found.push_back(sent.command);
        return found;
    }
    std::vector<uint32_t> Permissions() const
    {
        std::vector<uint32_t> sent;
        for (const BCommand& command : Sent(CClient::kTypeDisableServerInput))
            sent.push_back(command.GetParamU32(CClient::kParamDisableServerInputPermission).value);
        return sent;
    }
    bool BlackScreen() const { return client->GetBlackScreenOnDisableInput().Get(); }

    std::shared_ptr<ClientViewMediator> mediator;
    std::unique_ptr<rdgui::ClientRemoteProperties> properties;
    std::unique_ptr<ClientViewControllerToolbarActionsAdapter> adapter;
};

TEST_F(ToolbarActionsTest, TheBlackScreenAndTheInputSwitchFollowTheReportedInputStateAndTheRememberedChoice)
{
    enum Call { kShowBlackScreen, kDisableInput };
    struct Row {
        int inputState;
        bool blackBefore;
        Call call;
        uint32_t permission;
        bool blackAfter;
    };
    const Row rows[] = {
        // Disabled without black screen: black screen on, and the choice flips to true.
        {1, false, kShowBlackScreen, 2, true},
        // The partner reported state 2: off again, the choice flips back.
        {2, true, kShowBlackScreen, 1, false},
        // A second call before that report still sees state 1.
        {1, true, kShowBlackScreen, 2, false},
        // Enabled input stays enabled; only the choice changes.
        {0, false, kShowBlackScreen, 0, true},
        {0, true, kShowBlackScreen, 0, false},
        // Disabling takes the remembered choice; any disabled state switches input on.
        {0, true, kDisableInput, 2, true},
        {0, false, kDisableInput, 1, false},
        {1, false, kDisableInput, 0, false},
        {2, true, kDisableInput, 0, true},
    };
    for (const Row& row : rows) {
        properties->setRemotePartnerInputState(row.inputState);
        client->GetBlackScreenOnDisableInput().Set(row.blackBefore);
        std::vector<std::pair<bool, bool>> heard;
        const boost::signals2::scoped_connection listener =
            client->GetBlackScreenOnDisableInput().Connect([&](const bool& old, const bool& now) { heard.push_back({old, now}); });
        heard.clear();
        const std::size_t before = Permissions().size();
        if (row.call == kShowBlackScreen)
            adapter->sendShowBlackScreen();
        else
            adapter->sendDisableServerInput();
        const auto permissions = Permissions();
        ASSERT_EQ(permissions.size(), before + 1) << "state " << row.inputState << " call " << row.call;
        EXPECT_EQ(permissions.back(), row.permission) << "state " << row.inputState << " call " << row.call;
        EXPECT_EQ(BlackScreen(), row.blackAfter) << "state " << row.inputState << " call " << row.call;
        if (row.call == kShowBlackScreen)
            EXPECT_EQ(heard, (std::vector<std::pair<bool, bool>>{{row.blackBefore, row.blackAfter}}));
        else
            EXPECT_TRUE(heard.empty()) << "disabling leaves the choice alone";
    }
}

TEST_F(ToolbarActionsTest, LockAtSessionEndGoesOutOnlyToAPartnerThatLocksAndOnlyWithInputAllowed)
{
    const auto sent = [&](bool lockSupported) {
        properties->setLockWorkstationSupported(lockSupported);
        const std::size_t before = Sent(CClient::kTypeAutoLock).size();
        adapter->sendAutoLockOnSessionEnd(true);
        return Sent(CClient::kTypeAutoLock).size() - before;
    };
    ASSERT_TRUE(client->IsInputAllowed());
    EXPECT_EQ(sent(false), 0u) << "the partner cannot lock";
    EXPECT_EQ(sent(true), 1u);

    // A view-only session: the partner's record denies remote control.
    RCAccessControl viewOnly(RCAccessControl::FullAccess);
    viewOnly.setType(RCAccessControl::Custom);
    viewOnly.setRemoteControl(RCAccessControl::Denied);
    client->Received_RDCommand(PartnerRecord(viewOnly));
    ASSERT_FALSE(client->IsInputAllowed());
    EXPECT_FALSE(adapter->isInputAllowed());
    EXPECT_EQ(sent(true), 0u);
}

TEST_F(ToolbarActionsTest, MonitorNamesComeFromTheSessionAndANegativeIndexHasNone)
{
    EXPECT_EQ(adapter->nameForMonitorWithIndex(-1), QString());
    EXPECT_EQ(adapter->nameForMonitorWithIndex(1).toStdWString(), client->getRemote_NameForMonitor(1));
    EXPECT_FALSE(adapter->nameForMonitorWithIndex(1).isEmpty());
}

TEST_F(ToolbarActionsTest, AWidgetIsActivatedWhereItExistsAndMadeOnceWhereItDoesNot)
{
    const auto manager = std::make_shared<rdtest::FakeWidgetManager>();
    rdgui::CWidgetManager::SetInstance(manager);
    const auto chat = manager->Add(client, ClientViewControllerToolbarActionsAdapter::kWidgetChat);

    adapter->openChatWidget();
    EXPECT_TRUE(manager->requests.empty()) << "the session's chat exists: no second one";
    ASSERT_EQ(manager->activations.size(), 1u);
    EXPECT_EQ(manager->activations[0].first, chat);
    EXPECT_EQ(manager->activations[0].second, 24u);
    // Its view looks at its docked state, which shows the panel it is docked in.
    EXPECT_EQ(std::static_pointer_cast<rdtest::FakeWidgetView>(chat->view)->dockedStateUpdates, 1);

    adapter->openWhiteboardWidget();
    using Request = rdtest::FakeWidgetManager::Request;
    EXPECT_EQ(manager->requests, (std::vector<Request>{{128, 0, 1, 1, 0}}));
    ASSERT_EQ(manager->activations.size(), 2u);
    EXPECT_EQ(manager->activations[1].first->GetType(), 128u);

    // A widget that cannot be made ends it silently.
    manager->makeWidgets = false;
    adapter->openVideoWidget();
    EXPECT_EQ(manager->requests.size(), 2u);
    EXPECT_EQ(manager->activations.size(), 2u);
}

TEST_F(ToolbarActionsTest, NewQualityTakesSixFieldsAndKeepsTheSessionsAnimationsAndVideoCodec)
{
    rdshared::TQualitySettingsStruct current = client->GetQualitySettings();
    current.disableGuiAnimations = true;
    current.UseVideoCodec = false;
    client->SetQualitySettings(current);
    const std::size_t infos = Sent(CClient::kTypeInfo).size();

    rdgui::DisplayQualitySettings chosen;
    chosen.setMode(rdgui::DisplayQualitySettings::kModeCustom);
    chosen.setBitsPerPixel(16);
    chosen.setQuality(55);
    chosen.setHooksUsed(false);
    chosen.setAeroUsed(true);
    chosen.setWallpaperRemoved(false);
    chosen.setAnimationsDisabled(false);
    chosen.setVideoCodecUsed(true);
    adapter->setQualitySettings(chosen);

    const rdshared::TQualitySettingsStruct applied = client->GetQualitySettings();
    EXPECT_EQ(applied.QualityMode, rdgui::DisplayQualitySettings::kModeCustom);
    EXPECT_FALSE(applied.UseHooks);
    EXPECT_TRUE(applied.UseAeroGlass);
    EXPECT_FALSE(applied.RemoveWallpaper);
    EXPECT_TRUE(applied.disableGuiAnimations) << "kept";
    EXPECT_FALSE(applied.UseVideoCodec) << "kept";
    EXPECT_GT(Sent(CClient::kTypeInfo).size(), infos) << "the partner learns the new quality";
}

TEST_F(ToolbarActionsTest, ASessionCommentNeedsAConnectionGuidAndASessionOfItsOwnLogin)
{
    struct Row {
        const wchar_t* guid;
        bool handedOver;
        bool made;
    };
    for (const Row& row : {Row{L"", false, false}, Row{L"{5A1B}", true, false}, Row{L"{5A1B}", false, true}}) {
        params->SetConnectionGuid(row.guid);
        params->CreatedByHandOver = row.handedOver;
        const auto comment = adapter->newSessionCommentViewController();
        ASSERT_EQ(bool(comment), row.made) << rdhelper::WStringToUtf8(row.guid) << " " << row.handedOver;
        if (comment) {
            EXPECT_EQ(comment->clientGUID(), QStringLiteral("{5A1B}"));
            EXPECT_EQ(comment->mediator().lock(), mediator);
        }
    }
}

TEST_F(ToolbarActionsTest, AResetOfAnotherMediatorChangesNothingAndItsOwnLeavesEveryActionWithoutASession)
{
    const auto other = ClientViewMediator::Create(client, nullptr, false);
    other->ResetMediator();
    EXPECT_TRUE(adapter->hasMediator()) << "another mediator's reset";
    EXPECT_EQ(adapter->client(), client);
    EXPECT_TRUE(adapter->isInputAllowed());

    mediator->ResetMediator();
    EXPECT_FALSE(adapter->hasMediator());
    EXPECT_FALSE(adapter->client());
    EXPECT_FALSE(adapter->isInputAllowed());
    EXPECT_EQ(adapter->nameForMonitorWithIndex(0), QString());
    EXPECT_EQ(adapter->selectedMonitor(), 0);
    EXPECT_TRUE(adapter->remoteAvailableResolutions().empty());
    EXPECT_FALSE(adapter->newConnectionInfoControllerWithDelegate(nullptr));
    const std::size_t sent = link->SentCommands().size();
    adapter->sendCtrlAltDelete();
    adapter->sendDisableServerInput();
    adapter->sendShowRemoteCursor(true);
    EXPECT_EQ(link->SentCommands().size(), sent);
}

// The entry leads to a window only where the session has its transceiver manager and a window
// factory is registered, and only while the adapter still has its session.
TEST_F(ToolbarActionsTest, FileTransferCanOpenWithTheSessionsManagerAndARegisteredWindowFactory)
{
    ASSERT_TRUE(client->GetDataTransceiverManager());
    EXPECT_FALSE(adapter->canOpenFileTransfer()) << "no window factory";
    rdgui::IFileTransferWindowFactory::Set(std::make_shared<rdtest::FakeFileTransferWindowFactory>());
    EXPECT_TRUE(adapter->canOpenFileTransfer());
    mediator->ResetMediator();
    EXPECT_FALSE(adapter->canOpenFileTransfer()) << "no session";
    rdgui::IFileTransferWindowFactory::Set(nullptr);
}

TEST_F(ToolbarActionsTest, TheAdapterHoldsTheSessionOnlyDuringACall)
{
    const std::weak_ptr<CClient> weak = client;
    client->Stop();
    client.reset();
    EXPECT_TRUE(weak.expired()) << "neither the adapter nor its mediator keeps the session";
    EXPECT_FALSE(adapter->client());
    adapter->sendCtrlAltDelete();
}

TEST(ToolbarActionsWithoutMediatorTest, ActionsDoNothingQueriesGiveTheirDefaultsAndOnlyAWidgetIsLogged)
{
    rdtest::EnsureApplication();
    rdtest::LogCapture log;
    ClientViewControllerToolbarActionsAdapter adapter(nullptr, nullptr);
    adapter.sendCtrlAltDelete();
    adapter.sendShowBlackScreen();
    adapter.setSelectedMonitor(2);
    EXPECT_FALSE(adapter.client());
    EXPECT_FALSE(adapter.remoteDesktop());
    EXPECT_FALSE(adapter.isInputAllowed());
    EXPECT_EQ(adapter.selectedMonitor(), 0);
    EXPECT_EQ(adapter.nameForMonitorWithIndex(0), QString());
    EXPECT_FALSE(adapter.newSessionCommentViewController());
    ASSERT_TRUE(adapter.qualitySettings());
    EXPECT_EQ(log.Text().find("No valid ClientPtr"), std::string::npos);
    adapter.openVideoWidget();
    EXPECT_NE(log.Text().find("-[ClientViewControllerToolbarActionsAdapter openWidget:]: No valid ClientPtr pointer."),
              std::string::npos)
        << log.Text();
}

struct InfoParent : rdgui::ConnectionInfoControllerDelegate {
    QWidget* window() override { return &widget; }
    void closeConnectionInfo() override { ++closed; }
    QWidget widget;
    int closed = 0;
};

TEST_F(ToolbarActionsTest, TheConnectionInformationWindowIsMadeForTheSessionAndItsPartner)
{
    InfoParent parent;
    const auto info = adapter->newConnectionInfoControllerWithDelegate(&parent);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->serverClientBaseGUI().lock(), client);
    EXPECT_EQ(info->parentController(), &parent);
    EXPECT_EQ(info->partnerName().toStdWString(),
              rdshared::CServerClientBase::GetParticipantDisplayNameOf(
                  client, client->GetParticipantManager()->FindFirstParticipantWithFlag(), 0x3C));
    info->window();
    EXPECT_FALSE(info->content().value(QStringLiteral("duration")).toString().isEmpty()) << "shown at once";
}

// The toolbar view for the session's mediator, with a content widget below it.
class ToolbarViewTest : public ToolbarActionsTest {
protected:
    void MakeToolbar()
    {
        content = new QWidget;
        toolbar = std::make_unique<rdgui::QtClientViewToolbar>(
            mediator, content, rdgui::IClientViewToolbar::Callbacks{[this] { ++closes; }, [this](bool s) { scaled.push_back(s); }});
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        toolbar.reset();
        delete content.data();
        if (account) {
            rdgui::accountPropertiesAppDelegate().buddyAccountProperties().setLogSessionToConsole(false);
            rdgui::accountAppDelegate().releaseAccount();
        }
        ToolbarActionsTest::TearDown();
    }
    // The account signed in or not, its sessions logged to the console or not.
    void SetAccount(bool signedIn, bool logsToConsole)
    {
        if (!account) {
            account = std::make_shared<rdtest::FakeAccountBackend>();
            rdgui::accountAppDelegate().setAccount(std::make_shared<rdgui::AccountWrapper>(account));
        }
        account->SetState(signedIn ? rdguibackend::Account::LoggedIn : rdguibackend::Account::LoggedOut);
        rdgui::accountPropertiesAppDelegate().buddyAccountProperties().setLogSessionToConsole(logsToConsole);
        QCoreApplication::processEvents();
    }
    QToolButton* Button(const char* name) const
    {
        return toolbar->toolBar()->findChild<QToolButton*>(QLatin1String(name));
    }
    std::vector<QString> ShownButtons() const
    {
        std::vector<QString> names;
        for (QAction* action : toolbar->toolBar()->actions())
            if (QWidget* widget = toolbar->toolBar()->widgetForAction(action))
                for (QToolButton* button : widget->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
                    names.push_back(button->objectName());
        return names;
    }

    QPointer<QWidget> content;
    std::unique_ptr<rdgui::QtClientViewToolbar> toolbar;
    std::shared_ptr<rdtest::FakeAccountBackend> account;
    int closes = 0;
    std::vector<bool> scaled;
};

TEST_F(ToolbarViewTest, TheButtonsAreTheShownItemsAndFollowTheSessionsProperties)
{
    MakeToolbar();
    QWidget* const widget = static_cast<QWidget*>(toolbar->NativeWidget());
    EXPECT_EQ(content->parentWidget(), widget) << "the view stands below the toolbar";
    // A partner not logged in, with one monitor, no update, no Windows events and no right to ask
    // for control.
    EXPECT_EQ(ShownButtons(), (std::vector<QString>{"close", "ctrAltDel", "filetransfer", "tools", "tools/1",
                                                    "tools/2", "tools/3"}));
    EXPECT_EQ(Button("tools/3")->menu(), toolbar->menuController()->extrasMenu());
    // The partner's id or name is shown as text, never read as markup.
    const QLabel* idLabel = toolbar->toolBar()->findChild<QLabel*>(QStringLiteral("idlabel"));
    ASSERT_NE(idLabel, nullptr);
    EXPECT_EQ(idLabel->textFormat(), Qt::PlainText);

    toolbar->remoteProperties()->setCtrlAltDeleteSupported(true);
    toolbar->remoteProperties()->setCountOfMonitors(2);
    toolbar->remoteProperties()->setAutoLockOnSessionEnd(true);
    toolbar->remoteProperties()->setRemoteUserLoggedIn(true);
    EXPECT_EQ(ShownButtons(), (std::vector<QString>{"close", "filetransfer", "tools", "tools/1", "tools/2", "tools/3",
                                                    "monitor"}));
    EXPECT_EQ(Button("close")->property("image").toString(), QStringLiteral("client_toolbar_close_lock"));

    toolbar.reset();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->parentWidget(), nullptr) << "the view is given back";
}

TEST_F(ToolbarViewTest, ANarrowToolbarDropsTheToolsLabelsThenTheirTrianglesAndShowsThemAgainAsItWidens)
{
    MakeToolbar();
    QWidget* const widget = static_cast<QWidget*>(toolbar->NativeWidget());
    // The window lays its view out below the toolbar's height: that height, and every button's,
    // stays whatever the items show.
    std::set<int> toolbarHeights, buttonHeights;
    const auto shownAt = [&](int width) {
        widget->resize(width, 400);
        // The items fit after the resize, then the toolbar lays them out anew.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        toolbarHeights.insert(toolbar->toolBar()->sizeHint().height());
        for (QToolButton* button : toolbar->toolBar()->findChildren<QToolButton*>())
            if (button->isVisible() && button->parentWidget() != toolbar->toolBar())
                buttonHeights.insert(button->height());
        return Button("tools/1")->text();
    };
    widget->show();
    const QString full = shownAt(2500);
    EXPECT_TRUE(full.endsWith(QStringLiteral(" \u25BE"))) << full.toStdString();
    EXPECT_GT(full.size(), 2);
    EXPECT_TRUE(Button("close")->text().isEmpty()) << "a single segment shows its icon only";
    EXPECT_EQ(shownAt(widget->sizeHint().width() - 40), QStringLiteral("\u25BE")) << "labels go first";
    EXPECT_EQ(shownAt(120), QString()) << "then the triangles";
    EXPECT_EQ(shownAt(2500), full);
    EXPECT_EQ(toolbarHeights.size(), 1u);
    EXPECT_EQ(buttonHeights.size(), 1u);
    widget->hide();
}

TEST_F(ToolbarViewTest, ButtonsAndMenuEntriesCallTheSession)
{
    MakeToolbar();
    toolbar->remoteProperties()->setCtrlAltDeleteSupported(true);
    QCoreApplication::processEvents();
    Button("ctrAltDel")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Sent(CClient::kTypeCtrlAltDelete).size(), 1u);

    Button("close")->click();
    EXPECT_EQ(closes, 1);

    toolbar->menuController()->menuAction(QStringLiteral("refreshScreen"))->trigger();
    EXPECT_EQ(Sent(CClient::kTypeRefreshScreen).size(), 1u);
    toolbar->menuController()->menuAction(QStringLiteral("unscaled"))->trigger();
    toolbar->menuController()->menuAction(QStringLiteral("scaled"))->trigger();
    EXPECT_EQ(scaled, (std::vector<bool>{false, true}));
}

TEST_F(ToolbarViewTest, TheExtrasMenuOpensOneConnectionInformationWindowAboveTheView)
{
    MakeToolbar();
    QAction* const entry = toolbar->menuController()->menuAction(QStringLiteral("connectionInfo"));
    ASSERT_TRUE(entry);
    entry->trigger();
    rdgui::ConnectionInfoController* const info = toolbar->connectionInfoController();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->window()->isVisible());
    EXPECT_EQ(info->window()->parentWidget(), static_cast<QWidget*>(toolbar->NativeWidget())->window());
    EXPECT_FALSE(info->label(QStringLiteral("traffic"))->text().isEmpty());
    entry->trigger();
    EXPECT_EQ(toolbar->connectionInfoController(), info) << "one window at a time";

    info->window()->close();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(toolbar->connectionInfoController()) << "released once closed";
}

TEST_F(ToolbarViewTest, TheCommentItemIsShownForASessionWithAGuidWhileTheAccountLogsItsSessionsToTheConsole)
{
    struct Row {
        const wchar_t* guid;
        bool signedIn;
        bool logs;
        bool shown;
    };
    for (const Row& row : {Row{L"{5A1B}", true, true, true}, Row{L"{5A1B}", false, true, false},
                           Row{L"{5A1B}", true, false, false}, Row{L"", true, true, false}}) {
        params->SetConnectionGuid(row.guid);
        params->CreatedByHandOver = false;
        SetAccount(row.signedIn, row.logs);
        MakeToolbar();
        EXPECT_EQ(Button("comment") != nullptr, row.shown)
            << rdhelper::WStringToUtf8(row.guid) << " " << row.signedIn << " " << row.logs;
        toolbar.reset();
        delete content.data();
    }
    // The account's change reaches a toolbar that is up.
    params->SetConnectionGuid(L"{5A1B}");
    SetAccount(true, true);
    MakeToolbar();
    ASSERT_TRUE(Button("comment"));
    SetAccount(false, true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Button("comment")) << "signed out";
    SetAccount(true, true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Button("comment")) << "signed in again";
}

TEST_F(ToolbarViewTest, TheCommentButtonShowsTheCommentPageInAPopupBelowItAgainAfterEachClose)
{
    params->SetConnectionGuid(L"{5A1B}");
    params->CreatedByHandOver = false;
    SetAccount(true, true);
    MakeToolbar();
    QWidget* const widget = static_cast<QWidget*>(toolbar->NativeWidget());
    widget->show();
    QCoreApplication::processEvents();
    QToolButton* const button = Button("comment");
    ASSERT_TRUE(button);

    for (int showing = 0; showing < 2; ++showing) {
        button->click();
        QCoreApplication::processEvents();
        rdgui::SessionCommentViewController* const comment = toolbar->viewActions()->sessionCommentViewController();
        ASSERT_TRUE(comment);
        QWidget* const popup = toolbar->commentPopover();
        ASSERT_TRUE(popup) << showing;
        EXPECT_TRUE(popup->isVisible()) << showing;
        EXPECT_EQ(popup->windowType(), Qt::Popup);
        EXPECT_EQ(comment->popover(), popup);
        EXPECT_EQ(comment->view()->parentWidget(), popup) << "the page is shown, and made once";
        // At the button's bottom left, give or take the window system's frame.
        const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
        EXPECT_LE((popup->pos() - below).manhattanLength(), 8) << popup->pos().x() << "," << popup->pos().y();
        EXPECT_TRUE(mediator->IsPopoverShown()) << showing;

        comment->close();
        QCoreApplication::processEvents();
        EXPECT_FALSE(popup->isVisible());
        EXPECT_FALSE(mediator->IsPopoverShown()) << showing;
        EXPECT_FALSE(comment->popover());
    }
}

TEST_F(ToolbarViewTest, TheWindowsContentSizeIsTheViewsBelowTheToolbar)
{
    MakeToolbar();
    rdgui::QtClientWindowView window;
    window.SetPage(1, toolbar->NativeWidget(), L"");
    window.SelectPage(1);
    window.show();
    window.SetContentSize({300, 200});
    QCoreApplication::processEvents();
    EXPECT_GT(window.GetToolbarHeight(), 0);
    EXPECT_EQ(window.GetToolbarHeight(), toolbar->toolBar()->height());
    EXPECT_EQ(content->size(), QSize(300, 200)) << "the partner's screen is not cut by the toolbar";
    EXPECT_EQ(window.GetContentSize().height, 200);
    EXPECT_EQ(window.GetBorderSize().height,
              window.GetToolbarHeight() + window.frameGeometry().height() - window.geometry().height());
    window.RemovePage(1);
}

TEST_F(ToolbarViewTest, OnlyRemoteControlAndRemoteSupportViewsHaveAToolbar)
{
    rdgui::QtClientViewToolbar::Register();
    const rdgui::ClientViewController meeting(ClientViewMediator::Create(client, nullptr, false), 1, false);
    EXPECT_FALSE(meeting.GetToolbar());
    const rdgui::ClientViewController remoteControl(ClientViewMediator::Create(client, nullptr, false), 3, false);
    EXPECT_TRUE(remoteControl.GetToolbar());
    const rdgui::ClientViewController remoteSupport(ClientViewMediator::Create(client, nullptr, false), 5, false);
    EXPECT_TRUE(remoteSupport.GetToolbar());
    rdgui::IClientViewToolbar::RegisterFactory(nullptr);
}

} // namespace
} // namespace clientviewtoolbaractionstest
