// The session object of a remote-control window's tab: its registration with the client control,
// the close decision with the collaboration question, and the teardown that takes the tab's remote
// desktop (and for a video call the connection) with it, once.
#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientControlPanel.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/remote/ClientWindowBase.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/EventType.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeControlPanel.h"
#include "support/FakeDialogViews.h"
#include "support/MeetingCommands.h"
#include "support/ParticipantList.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/CRemoteDesktopPanelView.h"
#include "ui/remote/ClientSession.h"
#include "ui/remote/ClientTab.h"
#include "ui/remote/ClientWindowContentViewTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace clientsessiontest {
namespace {

using rdgui::CClient;
using rdgui::ClientSession;
using rdgui::ClientTab;
using rdgui::ClientTabRemoteDesktopLink;
using rdgui::ClientWindowBase;
using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::IMessageBox;
using Types = rdgui::ClientWindowContentViewTypes;

constexpr uint32_t kSession = 7340;
constexpr ParticipantIdentifier kOwn(kSession, 10);

// Records the tabs it is asked to remove.
class RecordingWindow : public ClientWindowBase {
public:
    void PlatformHook() override {}
    void Close() override {}
    void CreateRemoteControlTab(std::weak_ptr<CClient>, std::shared_ptr<ClientTabRemoteDesktopLink>, TabPtr&,
                                bool) override {}
    void CreateLinklessRemoteControlTab(std::weak_ptr<CClient>, TabPtr&) override {}
    void CreateLinkedTab(std::weak_ptr<CClient>, std::shared_ptr<ClientTabRemoteDesktopLink>, TabPtr&) override {}
    void CreateVideoCallTab(std::weak_ptr<CClient>, TabPtr&) override {}
    void CreateMeetingTab(std::weak_ptr<CClient>, std::shared_ptr<ClientTabRemoteDesktopLink>, TabPtr&) override {}
    void AddTab(const TabPtr&) override {}
    void RemoveTab(const TabPtr& tab) override { removed.push_back(tab); }
    void ShowWindow() override {}
    bool HasShownTab() const override { return false; }
    void AttachTab(const std::shared_ptr<rdgui::IClientTab>&) override {}
    bool IsMiniaturized() const override { return false; }
    bool IsVisible() const override { return false; }
    std::vector<TabPtr> removed;
};

class ClientSessionTest : public testing::Test {
protected:
    ClientSessionTest()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::ControlPanelFactoryInstance.Set(factory);
        rdgui::CWidgetManager::SetInstance(widgets);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdshared::InterProcessSharedInstance.Set(link);
        params->SessionID = kSession;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
        client = CClient::Create(params);
        client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(kSession), false);
        control = rdgui::ClientControlPanel::Create(client);
        client->SetControl(control);
        loop->RunPending();
        raised = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_REMOTE_CONTROL_GUI_CLOSED,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
                closedEvents.push_back(properties->GetInt(rdshared::EventParam::SessionID));
            });
    }
    ~ClientSessionTest() override
    {
        raised.disconnect();
        tabs.clear();
        if (control)
            control->Release();
        control.reset();
        client.reset();
        loop->RunPending();
        if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
            socket->Close(true);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
        rdgui::CWidgetManager::SetInstance(nullptr);
        rdgui::ControlPanelFactoryInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    void List(uint32_t ownRoles, const std::vector<uint32_t>& others, bool complete = true)
    {
        rdtest::meeting::FillParticipantList(*manager, kOwn, ownRoles, others, complete);
    }
    // A link whose panel shows one of the session's remote desktops.
    std::shared_ptr<ClientTabRemoteDesktopLink> ShownLink(uint32_t streamId = 3)
    {
        const auto desktop = client->CreateRemoteDesktop(streamId, nullptr, CConnectParam::ModeRemoteControl, false);
        auto shown = ClientTabRemoteDesktopLink::Factory(desktop, false);
        panels.push_back(rdgui::CRemoteDesktopPanelView::Create({}, nullptr));
        shown->SetPanel(panels.back());
        return shown;
    }
    // A tab of the session in the window, with its session object.
    std::shared_ptr<ClientSession> Tab(int type, const std::shared_ptr<ClientTabRemoteDesktopLink>& tabLink)
    {
        auto tab = std::make_shared<ClientTab>(tabLink, type, client, window);
        tab->AttachSession();
        client->AddClientTab(tab);
        tabs.push_back(tab);
        return tab->GetSessionObject();
    }
    // The participant-removal commands the session sent, by their end-for-everyone flag.
    std::vector<bool> Removals() const
    {
        std::vector<bool> flags;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == CClient::RemoveParticipantCommandType &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassMeeting)
                flags.push_back(sent.command.HasParam(CClient::ParamForceEndMeeting));
        return flags;
    }
    bool TabListed() const
    {
        const auto listed = client->GetClientTabs();
        return std::any_of(listed.begin(), listed.end(), [](const auto& weak) { return !weak.expired(); });
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::FakeControlPanelFactory> factory = std::make_shared<rdtest::FakeControlPanelFactory>();
    std::shared_ptr<rdtest::FakeWidgetManager> widgets = std::make_shared<rdtest::FakeWidgetManager>();
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    rdtest::ScopedDialogViews views;
    std::shared_ptr<CConnectParam> params = std::make_shared<CConnectParam>();
    std::shared_ptr<rdshared::CParticipantManager> manager = std::make_shared<rdshared::CParticipantManager>();
    std::shared_ptr<CClient> client;
    std::shared_ptr<rdgui::ClientControlPanel> control;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::vector<std::shared_ptr<ClientTab>> tabs;
    std::vector<std::shared_ptr<rdgui::CRemoteDesktopPanelView>> panels;
    boost::signals2::connection raised;
    std::vector<int32_t> closedEvents;
};

TEST_F(ClientSessionTest, ClosingARemoteControlTabTearsItDownOnceAndItsLastRemoteDesktopEndsTheSession)
{
    const auto session = Tab(ClientWindowBase::kTabRemoteControl, ShownLink());
    ASSERT_TRUE(session->GetTab());
    session->SessionDidClose();
    EXPECT_TRUE(session->IsClosing());
    EXPECT_EQ(closedEvents, std::vector<int32_t>{int32_t(kSession)});
    EXPECT_FALSE(TabListed());
    EXPECT_FALSE(panels[0]->GetRemoteDesktop()) << "detached from the tab";
    EXPECT_TRUE(client->GetRemoteDesktops().empty());
    EXPECT_EQ(Removals(), std::vector<bool>{false});
    EXPECT_TRUE(client->IsFinished());
    EXPECT_EQ(window->removed, std::vector<ClientWindowBase::TabPtr>{tabs[0]});

    session->SessionDidClose();
    session->CloseSession(true);
    tabs[0]->RequestClose(false);
    EXPECT_EQ(closedEvents.size(), 1u);
    EXPECT_EQ(Removals().size(), 1u);
    EXPECT_EQ(window->removed.size(), 1u);
}

TEST_F(ClientSessionTest, ClosingOneOfTwoScreensKeepsTheSession)
{
    const auto first = Tab(ClientWindowBase::kTabRemoteControl, ShownLink(3));
    const auto second = Tab(ClientWindowBase::kTabRemoteControl, ShownLink(4));
    first->SessionDidClose();
    EXPECT_EQ(client->GetRemoteDesktops().size(), 1u);
    EXPECT_FALSE(client->IsFinished());
    EXPECT_TRUE(Removals().empty());
    second->SessionDidClose();
    EXPECT_TRUE(client->IsFinished());
    EXPECT_EQ(Removals(), std::vector<bool>{false});
}

TEST_F(ClientSessionTest, TheControlsManualCloseEndsForEveryoneAndPassesALinkedTabBy)
{
    const auto linked = Tab(ClientWindowBase::kTabLinked, std::make_shared<ClientTabRemoteDesktopLink>(nullptr, false));
    const auto session = Tab(ClientWindowBase::kTabRemoteControl, ShownLink());
    control->CloseSessions(true);
    EXPECT_TRUE(session->IsClosing());
    EXPECT_TRUE(session->IsForceEndCollaboration());
    EXPECT_EQ(Removals(), std::vector<bool>{true});
    EXPECT_FALSE(linked->IsClosing()) << "never listed with the control";
    EXPECT_FALSE(linked->IsForceEndCollaboration());
}

TEST_F(ClientSessionTest, AVideoCallClosesTheConnectionWithTheEndForEveryoneFlagAndRaisesNoEvent)
{
    const auto session = Tab(ClientWindowBase::kTabVideoCall, nullptr);
    tabs[0]->SetForceEndCollaboration(true);
    tabs[0]->RequestClose(false);
    EXPECT_TRUE(closedEvents.empty());
    EXPECT_EQ(Removals(), std::vector<bool>{true});
    EXPECT_TRUE(client->IsFinished());
}

TEST_F(ClientSessionTest, WithTheClientGoneTheTabAsksNothingAndOnlyLeavesItsWindow)
{
    ASSERT_NO_FATAL_FAILURE(List(CParticipant::RoleSpectator, {CParticipant::RolePresenter, 0}));
    const auto session = Tab(ClientWindowBase::kTabRemoteControl, ShownLink());
    control->Release();
    control.reset();
    client.reset();
    EXPECT_FALSE(session->GetClient());
    EXPECT_FALSE(session->GetClientControl());
    EXPECT_FALSE(session->GetConnectParam());
    EXPECT_TRUE(session->ShouldCloseSession(true));
    EXPECT_TRUE(views->boxes.empty());
    session->SessionDidClose();
    EXPECT_TRUE(closedEvents.empty());
    EXPECT_EQ(window->removed.size(), 1u);
}

TEST_F(ClientSessionTest, TheCloseDecisionAsksOnlyWhenACollaborationWithOthersCloses)
{
    struct Case {
        const char* what;
        uint32_t mode;
        bool ask;
        bool synchronised;
        std::vector<uint32_t> others;
        bool forceBefore;
        bool forceAfter;
    };
    const uint32_t spectator = CParticipant::RoleSpectator;
    const Case cases[] = {
        {"not asked to ask", 1, false, true, {spectator, spectator}, true, true},
        {"file transfer", 5, true, true, {spectator, spectator}, true, true},
        {"remote support: the empty record ends for nobody", 10, true, true, {spectator, spectator}, true, false},
        {"remote control of a pair", 1, true, true, {CParticipant::RolePresenter}, true, false},
        {"participants not yet synchronised", 1, true, false, {spectator, spectator}, true, true},
        {"meeting of two: its record ends for both", 9, true, true, {CParticipant::RoleOrganizer}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
        params->SetConnectionMode(c.mode);
        // Asking stays quiet in a meeting of two only when its session options hold.
        ASSERT_NO_FATAL_FAILURE(List(spectator, c.others, c.synchronised));
        if (c.mode == CConnectParam::ModeMeeting)
            manager->SetSessionOptions(3);
        const auto session = Tab(ClientWindowBase::kTabRemoteControl, nullptr);
        session->SetForceEndCollaboration(c.forceBefore);
        EXPECT_TRUE(session->ShouldCloseSession(c.ask));
        EXPECT_EQ(session->IsForceEndCollaboration(), c.forceAfter);
        EXPECT_TRUE(views->boxes.empty());
        EXPECT_FALSE(session->IsClosing());
    }
}

TEST_F(ClientSessionTest, TheCollaborationQuestionKeepsTheTabOnCancelAndItsEndForEveryoneAnswerIsCarriedOut)
{
    ASSERT_NO_FATAL_FAILURE(List(CParticipant::RoleOrganizer, {CParticipant::RolePresenter, CParticipant::RoleSpectator}));
    const auto session = Tab(ClientWindowBase::kTabRemoteControl, ShownLink());
    views->answers = {IMessageBox::AlternateButton, IMessageBox::DefaultButton, IMessageBox::OtherButton};

    tabs[0]->RequestClose(true);
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"IDS_COLLAB_DIALOG_END_REMOTECONTROL_FOR_EVERYONE");
    EXPECT_FALSE(session->IsClosing()) << "cancelled";
    EXPECT_TRUE(TabListed());
    EXPECT_TRUE(Removals().empty());

    // Leave: the tab may close, nobody else's session ends.
    EXPECT_TRUE(session->ShouldCloseSession(true));
    EXPECT_FALSE(session->IsForceEndCollaboration());
    // End for everyone.
    tabs[0]->RequestClose(true);
    EXPECT_EQ(views->boxes.size(), 3u);
    EXPECT_TRUE(session->IsClosing());
    EXPECT_EQ(Removals(), std::vector<bool>{true});
}

TEST_F(ClientSessionTest, ThePanelsCloseQuestionClosesTheTabsAndTheSessionsEndDiscardsAnOpenOne)
{
    ASSERT_NO_FATAL_FAILURE(List(CParticipant::RoleSpectator, {CParticipant::RolePresenter}));
    const auto session = Tab(ClientWindowBase::kTabRemoteControl, ShownLink());
    control->CloseAllConnections();
    ASSERT_EQ(views->boxes.size(), 1u);
    ASSERT_TRUE(views->boxes[0].result);
    views->boxes[0].result(IMessageBox::DefaultButton, false);
    EXPECT_TRUE(session->IsClosing());
    EXPECT_FALSE(session->IsForceEndCollaboration());
    EXPECT_EQ(Removals(), std::vector<bool>{false});
    EXPECT_TRUE(client->IsFinished());

    // A question still open when its session finishes is dropped with the session's control.
    client = CClient::Create(params);
    control->Release();
    control = rdgui::ClientControlPanel::Create(client);
    client->SetControl(control);
    control->CloseAllConnections();
    EXPECT_TRUE(control->HasCloseQuestion());
    client->CloseConnection(false);
    EXPECT_TRUE(client->IsFinished());
    EXPECT_FALSE(control->HasCloseQuestion());
}

// A session that shows no tab yet (before its participants are synchronised, or in its
// remote-support waiting room, whose session object lists none) is still closed by the panel.
TEST_F(ClientSessionTest, ThePanelsCloseEndsASessionThatShowsNoTab)
{
    const auto support = ClientSession::ClientSessionForRemoteSupport(client);
    control->CloseAllConnections();
    EXPECT_FALSE(control->HasCloseQuestion());
    EXPECT_TRUE(client->IsFinished());
}

// The session's end takes an open close question off the screen, and the question does not keep
// the finished session alive.
TEST_F(ClientSessionTest, TheSessionsEndClosesAnOpenCloseQuestionAndLetsTheSessionGo)
{
    ASSERT_NO_FATAL_FAILURE(List(CParticipant::RoleSpectator, {CParticipant::RolePresenter}));
    Tab(ClientWindowBase::kTabRemoteControl, ShownLink());
    control->CloseAllConnections();
    ASSERT_EQ(views->boxes.size(), 1u);
    const int closedBefore = views->closedBoxes;
    client->CloseConnection(false);
    ASSERT_TRUE(client->IsFinished());
    EXPECT_FALSE(control->HasCloseQuestion());
    EXPECT_EQ(views->closedBoxes, closedBefore + 1) << "the question stays on screen";
    const std::weak_ptr<CClient> finished = client;
    tabs.clear();
    client.reset();
    loop->RunPending();
    EXPECT_TRUE(finished.expired()) << "held by the open question's callback";
}

TEST_F(ClientSessionTest, ContentTypesOfTheRemoteSupportSessionAndOfContentModes)
{
    const auto support = ClientSession::ClientSessionForRemoteSupport(client);
    EXPECT_EQ(support->GetContentType(), Types::kRemoteControlWaitingRoom);
    EXPECT_FALSE(support->GetRemoteDesktopLink());
    EXPECT_FALSE(support->GetTab());
    EXPECT_EQ(support->GetTabType(), ClientWindowBase::kTabRemoteControl);

    struct Case {
        int tabType;
        int32_t mode;
        unsigned contentType;
    };
    const Case cases[] = {{3, 1, Types::kMeetingWaitingRoom}, {3, 0, Types::kMeeting}, {8, 1, Types::kVideoCall},
                          {8, 0, Types::kVideoCall},          {4, 1, Types::kNone},    {9, 0, Types::kNone}};
    for (const Case& c : cases) {
        const auto session = ClientSession::Create(client, nullptr, c.tabType);
        session->ChangeContentMode(c.mode);
        EXPECT_EQ(session->GetContentType(), c.contentType) << c.tabType << " " << c.mode;
    }
}

} // namespace
} // namespace clientsessiontest
