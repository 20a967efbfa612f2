// The host control: the process's one instance and what an incoming session takes from it, the
// IPC control command that refreshes the panel's header, the participants' markers made once on
// the main thread, the widgets it asks the widget manager for (none for a control that is gone)
// and the notice it passes to those on its panel,
// the functions menu, and the facade's meeting black list that follows the control's mode.
#include "gui/host/CServerControl.h"

#include "core/BCommand.h"
#include "gui/host/CMarker.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/ServerControlPanel.h"
#include "gui/host/ServerGUIInterface.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/remote/BaseControlWindowController.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/EventType.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeControlPanel.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace cservercontroltest {
namespace {

using rdgui::CServerControl;
using rdgui::ServerControlPanel;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

// A panel that counts what its control asks of it.
class CountingPanel : public rdgui::BaseControlWindowController {
public:
    explicit CountingPanel(std::atomic<int>& headers) : m_headers(headers) {}
    void SetName(const std::string&) override {}
    void ShowWindow() override {}
    void CloseWindow() override {}
    void UpdateControlHeader() override { ++m_headers; }
    bool IsVisible() const override { return false; }
    bool IsMinimized() const override { return false; }
    int32_t GetWindowNumber() const override { return 0; }
    void SetButtonTypes(const std::vector<int>&) override {}
    void CreateButtons() override {}
    void AddWidget(const ViewPtr&) override {}
    void AddWidgetInFront(const ViewPtr&) override {}
    void RemoveWidget(const ViewPtr&) override {}
    void HideWidget(const ViewPtr&) override {}
    void UnhideWidget(const ViewPtr&) override {}
    void SortWidgetsWithOrder(const std::vector<ViewPtr>&) override {}
    std::vector<std::weak_ptr<rdgui::IRDWidgetView>> WidgetViews() const override { return {}; }

private:
    std::atomic<int>& m_headers;
};

class CountingPanelFactory : public rdgui::IControlPanelFactory {
public:
    std::unique_ptr<rdgui::BaseControlWindowController> CreateController(rdgui::BaseControlMediator&) override
    {
        return std::make_unique<CountingPanel>(headers);
    }
    std::atomic<int> headers{0};
};

// Records the requests; makes no widget.
class RecordingWidgetManager : public rdgui::CWidgetManager {
public:
    using Request = std::tuple<uint32_t, SessionPtr, uint8_t, uint8_t, uint8_t, uint8_t>;
    WidgetPtr FindWidget(uint32_t, const SessionPtr&) override { return nullptr; }
    WidgetPtr RequestClientWidget(uint32_t type, const SessionPtr& session, uint8_t a, uint8_t b, uint8_t c,
                                  uint8_t d) override
    {
        requests.emplace_back(type, session, a, b, c, d);
        return nullptr;
    }
    std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr&, uint32_t) override { return {}; }
    void ActivateWidget(const WidgetPtr&, uint32_t) override {}
    std::vector<Request> requests;
};

// A control of its own with its panel, on a main thread that is the test's.
class ServerControlTest : public testing::Test {
protected:
    ServerControlTest()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::ControlPanelFactoryInstance.Set(panels);
        control->Init(CServerControl::kControlName);
    }
    ~ServerControlTest() override
    {
        control.reset();
        rdgui::ControlPanelFactoryInstance.Reset();
        rdgui::CWidgetManager::SetInstance(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<CountingPanelFactory> panels = std::make_shared<CountingPanelFactory>();
    std::shared_ptr<ServerControlPanel> control = rdinterprocessbase::MakeIpcCommandHandler<ServerControlPanel>();
};

TEST_F(ServerControlTest, TheControlCommandOfType8RefreshesTheHeaderAndOtherTypesAreLeftToOthers)
{
    rdinterprocessbase::IpcCommandTable table;
    control->GetCommandsToRegister(table);
    EXPECT_EQ(table, (rdinterprocessbase::IpcCommandTable{
                         {BCommand::ClassIpcControl, {{ServerControlPanel::kPriority, {ServerControlPanel::kTypeUpdateHeader}}}}}));

    const int before = panels->headers.load();
    EXPECT_TRUE(control->HandleIpcCommand(std::make_shared<BCommand>(8, BCommand::ClassIpcControl)));
    EXPECT_EQ(panels->headers.load(), before + 1);
    EXPECT_FALSE(control->HandleIpcCommand(std::make_shared<BCommand>(9, BCommand::ClassIpcControl)));
    EXPECT_EQ(panels->headers.load(), before + 1);
}

TEST_F(ServerControlTest, EveryWidgetOnThePanelIsTold)
{
    const auto chat = rdtest::MakeViewedWidget(1);
    const auto list = rdtest::MakeViewedWidget(256);
    const auto gone = rdtest::MakeViewedWidget(64);
    control->AddWidget(chat->view, false);
    control->AddWidget(list->view, true);
    control->NotifyServerControlEntries(true);
    EXPECT_EQ(chat->notices, std::vector<bool>{true});
    EXPECT_EQ(list->notices, std::vector<bool>{true});
    EXPECT_TRUE(gone->notices.empty());
}

TEST_F(ServerControlTest, AParticipantsMarkerIsMadeOnceOnTheMainThreadAndListedInParticipantOrder)
{
    const ParticipantIdentifier later(1, 7);
    const ParticipantIdentifier earlier(9, 3);
    const auto first = control->GetMarker(later);
    ASSERT_TRUE(first);
    EXPECT_EQ(control->GetMarker(later), first);

    // From a session's thread the marker is made by the main thread while the caller waits.
    std::shared_ptr<rdgui::CMarker> fromSession;
    std::thread session([&] {
        if (rdtest::Eventually([&] { return loop->IsRunning(); }))
            fromSession = control->GetMarker(earlier);
        loop->Quit();
    });
    loop->Run();
    session.join();
    ASSERT_TRUE(fromSession);
    EXPECT_NE(fromSession, first);
    EXPECT_EQ(control->GetMarkers(), (std::vector<std::shared_ptr<rdgui::CMarker>>{fromSession, first}));

    // Without a main thread to make it, no marker.
    rdgui::CMainThreadCall::SetLoop(nullptr);
    EXPECT_FALSE(control->GetMarker(ParticipantIdentifier(9, 9)));
    EXPECT_EQ(control->GetMarkers().size(), 2u);
}

TEST_F(ServerControlTest, AParticipantThatLeavesTakesItsMarkerAndOnlyItsOwn)
{
    const ParticipantIdentifier leaving(5, 7), staying(6, 7);
    const auto marker = control->GetMarker(leaving);
    const auto kept = control->GetMarker(staying);
    ASSERT_TRUE(marker && kept);
    control->FollowParticipantRemovals();
    const auto removed = [](const ParticipantIdentifier& id) {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(id.ToUInt64()));
        rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, properties);
    };
    removed(leaving);
    removed(ParticipantIdentifier(8, 7));
    EXPECT_EQ(control->GetMarkers(), (std::vector<std::shared_ptr<rdgui::CMarker>>{kept}));
    // Back again, it gets a new one.
    const auto again = control->GetMarker(leaving);
    EXPECT_TRUE(again && again != marker);
    loop->RunPending();
}

TEST_F(ServerControlTest, WidgetsAreAskedOfTheWidgetManagerForTheFirstIncomingSession)
{
    const auto widgets = std::make_shared<RecordingWidgetManager>();
    EXPECT_FALSE(control->GetOrCreateWidget(256, 1, 0, 0)) << "no widget manager";
    rdgui::CWidgetManager::SetInstance(widgets);
    EXPECT_FALSE(control->GetOrCreateWidget(256, 1, 0, 0));
    ASSERT_EQ(widgets->requests.size(), 1u);
    EXPECT_EQ(widgets->requests[0], (RecordingWidgetManager::Request{256, nullptr, 0, false, true, 1}));
}

TEST_F(ServerControlTest, AControlThatNoOwnerHoldsAnyMoreMakesNoWidgetAndSaysSo)
{
    rdtest::LogCapture log;
    const auto widgets = std::make_shared<RecordingWidgetManager>();
    rdgui::CWidgetManager::SetInstance(widgets);
    ServerControlPanel unowned;
    EXPECT_FALSE(unowned.GetOrCreateWidget(64, 0, 0, 0));
    EXPECT_TRUE(widgets->requests.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! CServerControl::CreateWidget: the control is gone"), 1);
}

// The program links to the network side before its interface loop turns: a panel asked for then is
// made as the loop starts, not lost; once the loop runs, the asker waits for it.
TEST(HostPanelAtStart, APanelAskedForBeforeTheMainLoopRunsIsMadeOnceItRuns)
{
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    const auto panels = std::make_shared<CountingPanelFactory>();
    rdgui::CMainThreadCall::SetLoop(loop);
    rdgui::ControlPanelFactoryInstance.Set(panels);
    const auto early = rdinterprocessbase::MakeIpcCommandHandler<ServerControlPanel>();
    std::thread([&] { early->MakePanel(); }).join();
    EXPECT_FALSE(early->HasController());
    loop->RunPending();
    EXPECT_TRUE(early->HasController());

    const auto later = rdinterprocessbase::MakeIpcCommandHandler<ServerControlPanel>();
    bool madeAtOnce = false;
    std::thread session([&] {
        if (rdtest::Eventually([&] { return loop->IsRunning(); })) {
            later->MakePanel();
            madeAtOnce = later->HasController();
        }
        loop->Quit();
    });
    loop->Run();
    session.join();
    EXPECT_TRUE(madeAtOnce);

    rdgui::ControlPanelFactoryInstance.Reset();
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

class StartedMeeting : public rdgui::MeetingClient {
public:
    explicit StartedMeeting(bool started) : m_started(started) {}
    bool isMeetingStarted() override { return m_started; }

private:
    const bool m_started;
};

TEST_F(ServerControlTest, TheFunctionsMenuListsTheBackMonitorOnlyForAStartedMeeting)
{
    using Items = std::vector<rdgui::ControlMenuItem>;
    const Items plain{{1, L"IDS_WIDGET_SESSIONLIST_TITLE_RC", false}};
    EXPECT_EQ(control->GetControlMenuItems(), plain);

    auto& facade = rdgui::ServerGUIInterface::sharedInstance();
    facade.SetMeetingClient(std::make_shared<StartedMeeting>(false));
    EXPECT_EQ(control->GetControlMenuItems(), plain);
    facade.SetMeetingClient(std::make_shared<StartedMeeting>(true));
    EXPECT_EQ(control->GetControlMenuItems(),
              (Items{{1, L"IDS_WIDGET_SESSIONLIST_TITLE", false}, {2, L"IDS_WIDGET_BACKMONITOR_TITLE", false}}));
    facade.SetMeetingClient(nullptr);
}

// The process's instance, as the incoming sessions and the facade reach it.
class HostControlInstanceTest : public testing::Test {
protected:
    HostControlInstanceTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ServerGUIInstance.Set(rdgui::CServerGUI::Create(settings, nullptr));
    }
    ~HostControlInstanceTest() override
    {
        if (const auto control = CServerControl::GetInstanceIfCreated())
            control->SetConnectionMode(0);
        rdgui::SessionManagerServer::Shutdown();
        for (const uint32_t id : used)
            if (const auto socket = rdshared::CPseudoSocket::Find(id))
                socket->Close(true);
        rdgui::ServerGUIInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::shared_ptr<rdgui::CServerThreadInfo> Announce(uint32_t session, uint32_t mode)
    {
        used.push_back(session);
        auto announcement = std::make_shared<BCommand>(rdgui::SessionManagerServer::TypeNewServerSession,
                                                       BCommand::ClassSessionControl);
        announcement->SetParamU32(rdgui::SessionManagerServer::kParamSessionID, session);
        announcement->SetParamU32(3, mode);
        const auto servers = rdgui::SessionManagerServer::getInstance();
        EXPECT_TRUE(servers->HandleIpcCommand(announcement));
        return servers->FindServerThreadInfo(session);
    }
    // The meeting black-list commands (class 1 type 20) sent to the desktop process: (window, action).
    std::vector<std::pair<int64_t, uint32_t>> BlacklistCommands() const
    {
        std::vector<std::pair<int64_t, uint32_t>> found;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == rdgui::CServerGUI::kTypeMeetingBlacklist &&
                sent.destinationMask == rdinterprocessbase::InterProcessBase::ProcessTypeDesktop)
                found.emplace_back(sent.command.GetParamInt64(rdgui::CServerGUI::kParamBlacklistWindow).value,
                                   sent.command.GetParamU32(rdgui::CServerGUI::kParamBlacklistAction).value);
        return found;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::vector<uint32_t> used;
};

TEST_F(HostControlInstanceTest, ASecondRequestReturnsTheSameControlWithoutRegisteringOrMakingItsPanelAgain)
{
    const auto first = CServerControl::GetInstance();
    ASSERT_TRUE(first);
    rdtest::LogCapture log;
    EXPECT_EQ(CServerControl::GetInstance(), first);
    EXPECT_EQ(CServerControl::GetInstanceIfCreated(), first);
    // Without a link or a main thread, registering and making the panel would each say so.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RegisterForCommands"), 0) << log.Text();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CControlBase::Init"), 0) << log.Text();

    // An incoming session is served by it and sets its connection mode.
    const auto session = Announce(8301, rdshared::CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetControl().lock(), first);
    EXPECT_EQ(first->GetConnectionMode(), 1);
    EXPECT_EQ(first->GetSession(), session);
    EXPECT_TRUE(first->HasSessionId(8301));
    EXPECT_FALSE(first->HasSessionId(8302));
    first->CloseSessions(false);
    EXPECT_FALSE(rdgui::SessionManagerServer::getInstance()->HasSessions());
    EXPECT_FALSE(first->GetSession());
}

TEST_F(HostControlInstanceTest, TheFacadePassesBlackListRequestsOnOnlyWhileTheControlServesAMeeting)
{
    auto& facade = rdgui::ServerGUIInterface::sharedInstance();
    const auto control = CServerControl::GetInstance();
    control->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    facade.addWindowToMeetingBlacklist(-5);
    facade.removeWindowFromMeetingBlacklist(-5);
    EXPECT_TRUE(BlacklistCommands().empty());

    control->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
    facade.addWindowToMeetingBlacklist(-5);
    facade.removeWindowFromMeetingBlacklist(-5);
    // The window number is sign-extended.
    EXPECT_EQ(BlacklistCommands(), (std::vector<std::pair<int64_t, uint32_t>>{
                                       {-5, rdgui::CServerGUI::kBlacklistAdd}, {-5, rdgui::CServerGUI::kBlacklistRemove}}));

    // Without the server GUI object nothing is sent.
    rdgui::ServerGUIInstance.Reset();
    facade.addWindowToMeetingBlacklist(7);
    EXPECT_EQ(BlacklistCommands().size(), 2u);
    EXPECT_FALSE(facade.anyOutgoingConnections());
}

} // namespace
} // namespace cservercontroltest
