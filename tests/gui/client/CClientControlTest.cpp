// The client control of a controlling session: its panel, the tabs it closes on a manual close,
// the widgets it makes at the session's start and takes over when the panel takes over a session,
// the menu, and the activation that leaves at most one client control active.
#include "gui/client/ClientControlPanel.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/ClientTabBase.h"
#include "ipc/InterProcessBase.h"
#include "media/CMediaManager.h"
#include "media/MultiMediaChannels.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeControlPanel.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cclientcontroltest {
namespace {

using rdgui::CClient;
using rdgui::ClientControlPanel;
using rdgui::ClientTabBase;
using rdgui::CMainThreadCall;
using rdshared::CConnectParam;
using Types = rdgui::SessionWidgetSettings;

// Records what the control asks of it, as "force:1" and "close:0".
class RecordingTab : public ClientTabBase {
public:
    // The log is held by reference, so several tabs write into one list and a test can compare the
    // order in which they were asked. The list has to outlive the tabs.
    RecordingTab(std::vector<std::string>& log, std::string name)
        : ClientTabBase(1, {}, {})
        , m_log(log)
        , m_name(std::move(name))
    {
    }
    void SetForceEndCollaboration(bool force) override { m_log.push_back(m_name + ".force:" + std::to_string(force)); }
    void RequestClose(bool ask) override
    {
        // The request is recorded before the callback runs, so a tab that removes itself from the
        // control while closing still leaves its "close" entry in the log.
        m_log.push_back(m_name + ".close:" + std::to_string(ask));
        if (onClose)
            onClose();
    }
    void SetWindow(std::weak_ptr<rdgui::ClientWindowBase>) override {}
    void SecondEmptyHook() override {}
    void ThirdEmptyHook() override {}
    // Runs inside RequestClose, that is while the control is still busy in CloseSessions. It stays
    // empty unless a test needs the tab to call back at that moment.
    std::function<void()> onClose;

private:
    std::vector<std::string>& m_log;
    const std::string m_name;
};

// A bare flag behind the scaling interface. The menu test reads it to see what a menu item did,
// and the menu reads it to choose which of the two scaling items carries the check mark.
class Scaling : public rdgui::IClientControlScaling {
public:
    bool IsScaled() const override { return scaled; }
    void SetScaled(bool on) override { scaled = on; }
    bool scaled = false;
};

class CClientControlTest : public testing::Test {
protected:
    CClientControlTest()
    {
        // The loop comes first because the creation further down may post work to the main thread.
        // Posted work waits in the loop until RunPending, which lets a test look at the state
        // before and after it.
        CMainThreadCall::SetLoop(loop);
        rdgui::ControlPanelFactoryInstance.Set(factory);
        rdgui::CWidgetManager::SetInstance(manager);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        client = CClient::Create(Params(8301, CConnectParam::ModeRemoteControl));
        control = ClientControlPanel::Create(client);
        // Runs whatever the creation posted, so that each test begins with nothing waiting in the
        // loop.
        loop->RunPending();
    }
    ~CClientControlTest() override
    {
        // A test may have reset the pointer already, hence the check. Where it is still set,
        // Release is needed: the control keeps itself alive, and dropping this pointer alone would
        // not end it.
        if (control)
            control->Release();
        control.reset();
        client.reset();
        // Work posted by the release runs while the settings, the widget manager and the panel
        // factory are still installed. Taking those away first would let it run without them.
        loop->RunPending();
        rdshared::UserSettingsInstance.Reset();
        rdgui::CWidgetManager::SetInstance(nullptr);
        rdgui::ControlPanelFactoryInstance.Reset();
        CMainThreadCall::SetLoop(nullptr);
    }
    static std::shared_ptr<CConnectParam> Params(uint32_t session, uint32_t mode, uint32_t origin = 0)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = session;
        params->SetConnectionMode(mode);
        params->OriginMarker = origin;
        return params;
    }
    // A control for a session of its own.
    std::shared_ptr<ClientControlPanel> ControlOf(uint32_t mode, uint32_t origin = 0)
    {
        // The new session takes the place of the fixture's pointer, and the old control is
        // released explicitly because it would otherwise keep itself alive. From here on
        // factory->Last() is the new control's panel.
        client = CClient::Create(Params(8302, mode, origin));
        control->Release();
        control = ClientControlPanel::Create(client);
        return control;
    }
    std::shared_ptr<RecordingTab> Tab(std::string name)
    {
        // The fixture keeps a reference to each tab it makes, because the control's own list does
        // not keep a tab alive. Without it AddTab(Tab("b")) would list a tab that is gone by the
        // end of the statement.
        auto tab = std::make_shared<RecordingTab>(log, std::move(name));
        tabs.push_back(tab);
        return tab;
    }
    std::vector<uint32_t> ListedTypes() const
    {
        std::vector<uint32_t> types;
        for (const auto& view : control->GetWidgets())
            types.push_back(view->GetWidget()->GetType());
        return types;
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::FakeControlPanelFactory> factory = std::make_shared<rdtest::FakeControlPanelFactory>();
    std::shared_ptr<rdtest::FakeWidgetManager> manager = std::make_shared<rdtest::FakeWidgetManager>();
    std::shared_ptr<CClient> client;
    std::shared_ptr<ClientControlPanel> control;
    // Declared before the tabs, so it is destroyed after them; they hold a reference to it.
    std::vector<std::string> log;
    std::vector<std::shared_ptr<RecordingTab>> tabs;
};

TEST_F(CClientControlTest, CreateMakesANamedPanelAndTheControlKeepsItselfUntilReleased)
{
    EXPECT_EQ(factory->Last()->name, "ClientControl");
    EXPECT_EQ(control->GetName(), GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME"));
    EXPECT_EQ(control->GetSession(), client);
    // Only a weak pointer is left for watching, so once the fixture's pointer is reset anything
    // that still keeps the control alive is the control's own doing.
    const std::weak_ptr<ClientControlPanel> weak = control;
    control.reset();
    ASSERT_FALSE(weak.expired());
    weak.lock()->Release();
    // The end is checked only after the loop has run, since Release may leave its last steps to
    // the main thread.
    loop->RunPending();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(factory->Last()->destroyed);
}

TEST_F(CClientControlTest, CloseSessionsAsksEveryLiveTabNewestFirstAsOftenAsItIsListed)
{
    // With no tab listed the call does nothing and returns normally.
    control->CloseSessions(true);
    EXPECT_TRUE(log.empty());
    const auto first = Tab("a");
    control->AddTab(first);
    control->AddTab(Tab("b"));
    control->AddTab(first);
    {
        // This tab dies at the end of the block while its entry is still listed. CloseSessions has
        // to skip such an entry, so "gone" does not appear in the expected log.
        auto gone = std::make_shared<RecordingTab>(log, "gone");
        control->AddTab(gone);
    }
    control->CloseSessions(false);
    // The list holds a twice and b once, and each live entry is asked: a, b, a. Within one entry
    // the force flag is set before the close request, so a tab already knows how to end when it is
    // asked to close.
    EXPECT_EQ(log, (std::vector<std::string>{"a.force:0", "a.close:0", "b.force:0", "b.close:0", "a.force:0",
                                             "a.close:0"}));
}

TEST_F(CClientControlTest, ATabThatLeavesWhileItClosesMeetsNoHeldLock)
{
    const auto tab = Tab("a");
    // The callback goes back into the control from inside CloseSessions. If that held a
    // non-recursive lock also taken by RemoveTab, or walked the live list, the call would hang or
    // upset the walk. The capture is weak because a tab owning itself through its own callback
    // would never be freed.
    tab->onClose = [this, weak = std::weak_ptr<RecordingTab>(tab)] { control->RemoveTab(weak); };
    control->AddTab(tab);
    control->CloseSessions(true);
    // Clears the record of the first round, so the second shows only tabs still listed. The tab is
    // alive but has left, so nothing is asked.
    log.clear();
    control->CloseSessions(true);
    EXPECT_TRUE(log.empty());
}

TEST_F(CClientControlTest, RemoveTabErasesTheFirstEntryOfThatTabAndNothingForAStranger)
{
    const auto a = Tab("a");
    const auto b = Tab("b");
    for (const auto& tab : {a, b, a})
        control->AddTab(tab);
    // The stranger is alive but was never added, and the empty pointer on the next line names no
    // tab at all. Neither may remove an entry of a or b.
    control->RemoveTab(Tab("stranger"));
    control->RemoveTab(std::weak_ptr<ClientTabBase>{});
    control->RemoveTab(a);
    control->CloseSessions(false);
    // Before the removals the tabs would be asked as a, b, a. One entry of a is erased, the one
    // asked ahead of b, which leaves b, a. The second entry of a survives because RemoveTab takes
    // out one entry per call.
    EXPECT_EQ(log, (std::vector<std::string>{"b.force:0", "b.close:0", "a.force:0", "a.close:0"}));
}

TEST_F(CClientControlTest, AWidgetIsFoundOrRequestedOnlyWhileTheSessionLives)
{
    // A widget the manager already has for the session is handed back as it is, so no request is
    // recorded. The video widget below does not exist yet and has to be requested.
    const auto chat = manager->Add(client, Types::kChat);
    EXPECT_EQ(control->GetOrCreateWidget(Types::kChat, 0, 0, 0), chat);
    EXPECT_TRUE(manager->requests.empty());
    const auto video = control->GetOrCreateWidget(Types::kVideo, 1, 0, 1);
    ASSERT_TRUE(video);
    EXPECT_EQ(manager->requests, (std::vector<rdtest::FakeWidgetManager::Request>{{Types::kVideo, 1, 0, 1, 0}}));
    EXPECT_TRUE(control->HasSessionId(8301));
    EXPECT_FALSE(control->HasSessionId(8302));

    // The fixture held the last strong reference, so the session ends here although the control
    // lives on. The control must not create widgets for it: the request count stays at the one
    // made for video.
    client.reset();
    EXPECT_FALSE(control->GetOrCreateWidget(Types::kWhiteboard, 0, 0, 0));
    EXPECT_EQ(manager->requests.size(), 1u);
    // Id 0 is tried as well, so that a control without a session is not taken for the control of a
    // session numbered 0.
    for (const uint32_t id : {0u, 8301u, 8302u})
        EXPECT_FALSE(control->HasSessionId(id));
    EXPECT_FALSE(control->GetSession());
    EXPECT_TRUE(control->GetControlMenuItems().empty());
}

TEST_F(CClientControlTest, AControlThatDroppedItsSessionNoLongerReachesIt)
{
    // The fixture still holds the session, so the results below come from the control letting go
    // of it and not from the session having ended.
    control->DropSession();
    EXPECT_FALSE(control->GetSession());
    EXPECT_FALSE(control->HasSessionId(8301));
    control->Activate();
    control->CreateSessionWidgets();
    control->AttachExistingWidgets();
    EXPECT_TRUE(manager->requests.empty());
    // With no session to take widgets from, the attempt does not count as done.
    EXPECT_FALSE(control->WidgetsAttached());
}

TEST_F(CClientControlTest, TheSessionsEndClosesItsPanelAndTheControlLetsTheSessionGo)
{
    client->SetControl(control);
    const std::weak_ptr<ClientControlPanel> weak = control;
    // The panel's record is kept apart, because the control is gone by the time the number of
    // closes is read.
    const auto panel = factory->Last();
    control.reset();
    client->CloseConnection(false);
    loop->RunPending();
    EXPECT_EQ(panel->closes, 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(panel->destroyed);

    // A session that goes without finishing does the same.
    control = ClientControlPanel::Create(client);
    // This time the fixture keeps its control pointer, so the control outlives the session and can
    // be asked for it. The record read afterwards belongs to the second panel, whose count starts
    // at zero.
    client->SetControl(control);
    client.reset();
    loop->RunPending();
    EXPECT_FALSE(control->GetSession());
    EXPECT_EQ(factory->Last()->closes, 1);
}

TEST_F(CClientControlTest, AtTheStartOnlyWidgetsMeantToOpenThenAreMade)
{
    // A remote-control session offers chat, audio and video, but opens only the session list.
    control->CreateSessionWidgets();
    EXPECT_EQ(manager->requests, (std::vector<rdtest::FakeWidgetManager::Request>{{Types::kSessionList, 0, 0, 1, 0}}));
    // The session list's view was not hidden at any point: the widget is made to be seen.
    EXPECT_TRUE(rdtest::ViewOf(std::static_pointer_cast<rdtest::FakeWidget>(manager->order[0]))->hides.empty());
}

TEST_F(CClientControlTest, ExistingWidgetsAreTakenOverOnceOutsideAPlainRemoteControlSession)
{
    struct Case {
        uint32_t mode;
        uint32_t origin;
        bool attached;
        // The flag the views are expected to receive when they are shown again. Of the three cases
        // only the remote-control session with origin 2 expects true.
        bool respectHidden;
    };
    const Case cases[] = {
        {CConnectParam::ModeRemoteControl, 0, false, false},
        {CConnectParam::ModeRemoteControl, 2, true, true},
        {CConnectParam::ModeMeeting, 0, true, false},
    };
    for (const auto& c : cases) {
        ControlOf(c.mode, c.origin);
        // The manager is shared by the three cases, so its order is emptied before the new
        // session's widgets are added.
        manager->order.clear();
        const auto chat = manager->Add(client, Types::kChat);
        const auto secondChat = manager->Add(client, Types::kChat);
        const auto video = manager->Add(client, Types::kVideo);
        control->AttachExistingWidgets();
        EXPECT_EQ(control->WidgetsAttached(), c.attached) << c.mode;
        if (!c.attached) {
            EXPECT_TRUE(ListedTypes().empty());
            EXPECT_TRUE(rdtest::ViewOf(chat)->unhides.empty());
            continue;
        }
        // Chat was added twice but is listed once. The second chat's view is still told to unhide,
        // exactly once, with the expected flag.
        EXPECT_EQ(ListedTypes(), (std::vector<uint32_t>{Types::kChat, Types::kVideo})) << c.mode;
        EXPECT_EQ(rdtest::ViewOf(secondChat)->unhides, std::vector<bool>{c.respectHidden});
        EXPECT_FALSE(factory->Last()->sorts.empty());
        // Once only.
        manager->Add(client, Types::kWhiteboard);
        // A whiteboard has been added in between, yet the second call takes nothing over: two
        // types stay listed and the video view is not unhidden again.
        control->AttachExistingWidgets();
        EXPECT_EQ(ListedTypes().size(), 2u);
        EXPECT_EQ(rdtest::ViewOf(video)->unhides.size(), 1u);
    }
}

TEST_F(CClientControlTest, TheMenuOffersTheSessionListAndWithAScalingTargetTheScalingChoices)
{
    using Item = rdgui::ControlMenuItem;
    EXPECT_EQ(control->GetControlMenuItems(), (std::vector<Item>{{1, L"IDS_WIDGET_SESSIONLIST_TITLE_RC", false}}));
    const auto scaling = std::make_shared<Scaling>();
    control->SetScalingTarget(scaling);
    EXPECT_EQ(control->GetControlMenuItems(),
              (std::vector<Item>{{1, L"IDS_WIDGET_SESSIONLIST_TITLE_RC", false},
                                 {7, L"", false},
                                 {3, L"IDS_SCALING", false},
                                 {4, L"IDS_SCALE_ORIGINAL", true},
                                 {5, L"IDS_SCALE_SCALED", false}}));
    control->OnControlMenuItem(5);
    EXPECT_TRUE(scaling->scaled);
    EXPECT_EQ(control->GetControlMenuItems()[4], (Item{5, L"IDS_SCALE_SCALED", true}));
    // Item 3 is the heading of the choices. Scaling was turned on through item 5 just before and
    // has to stay on.
    control->OnControlMenuItem(3);
    EXPECT_TRUE(scaling->scaled);
    control->OnControlMenuItem(4);
    EXPECT_FALSE(scaling->scaled);
    // The new control belongs to a meeting and was given no scaling target, so only the session
    // list remains, under the title without the remote-control suffix.
    ControlOf(CConnectParam::ModeMeeting);
    EXPECT_EQ(control->GetControlMenuItems(), (std::vector<Item>{{1, L"IDS_WIDGET_SESSIONLIST_TITLE", false}}));
}

TEST_F(CClientControlTest, TheSectionsFollowThePartnersSessionPermissions)
{
    // Permissions 1 to 4 of the partner's command 51 (all granted until one arrives).
    const auto sectionsWith = [this](std::vector<bool> grants) {
        auto permissions = std::make_shared<rdhelper::BCommand>(CClient::kTypeSessionPermissions,
                                                                rdhelper::BCommand::ClassSession);
        // Permission ids start at 1 and the vector at 0: {false, true, false, false} sets
        // parameter 2 to true and the other three to false.
        for (uint8_t id = 1; id <= grants.size(); ++id)
            permissions->SetParamBool(id, grants[id - 1]);
        client->Received_RDCommand(permissions);
        return control->GetAvailableControlSections();
    };
    using Sections = std::set<int>;
    EXPECT_EQ(control->GetAvailableControlSections(), (Sections{1, 2, 3}));
    EXPECT_EQ(sectionsWith({false, false, false, false}), Sections{});
    // Section 2 has two ways in: permission 4 alone opens it here, and permission 2 alone in the
    // next check.
    EXPECT_EQ(sectionsWith({false, false, false, true}), Sections{2});
    EXPECT_EQ(sectionsWith({false, true, false, false}), Sections{2});
    EXPECT_EQ(sectionsWith({true, false, true, false}), (Sections{1, 3}));
    // The last permissions still gave sections 1 and 3, so the empty set that follows is due to
    // the missing session.
    control->DropSession();
    EXPECT_EQ(control->GetAvailableControlSections(), Sections{});
}

TEST_F(CClientControlTest, TheHeaderUpdatesOnlyAnActiveControlAndHopsToTheMainThread)
{
    const auto panel = factory->Last();
    // Creating the panel may already have updated its header, so the test counts from here.
    const int headers = panel->headers;
    control->UpdateControlHeader();
    EXPECT_EQ(panel->headers, headers);
    control->Activate();
    // The thread is joined before the count is read, so an unchanged count means the update is
    // waiting in the loop. The single update afterwards also shows that the call on the inactive
    // control queued none.
    std::thread([this] { control->UpdateControlHeader(); }).join();
    EXPECT_EQ(panel->headers, headers);
    loop->RunPending();
    EXPECT_EQ(panel->headers, headers + 1);
}

// Two listed sessions, each with its control: activating one deactivates (and closes) the other.
class ClientControlActivationTest : public CClientControlTest {
protected:
    ClientControlActivationTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::SessionManagerClient::SetInstance(sessions);
    }
    ~ClientControlActivationTest() override
    {
        rdgui::SessionManagerClient::Shutdown();
        // Shutdown has cleared the global access, but the fixture's own pointer still reaches the
        // manager to stop its sessions.
        sessions->StopAll();
        // Sockets are found by session id across the whole process. Closing them keeps the next
        // test, which uses the same ids, from meeting a used one.
        for (const uint32_t id : {8401u, 8402u})
            if (const auto socket = rdshared::CPseudoSocket::Find(id))
                socket->Close(true);
        rdshared::InterProcessSharedInstance.Reset();
    }
    std::shared_ptr<ClientControlPanel> Listed(uint32_t session)
    {
        const auto listed = sessions->CreateClient(rdshared::CPseudoSocket::GetOrCreate(session),
                                                   Params(session, CConnectParam::ModeRemoteControl), false);
        auto made = ClientControlPanel::Create(listed);
        // Ties the control to its listed session. Activation has to get from the other listed
        // sessions to their controls in order to deactivate them.
        listed->SetControl(made);
        return made;
    }

    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<rdgui::SessionManagerClient> sessions = rdgui::SessionManagerClient::Create();
};

TEST_F(ClientControlActivationTest, ActivatingOneClientControlDeactivatesTheOther)
{
    const auto first = Listed(8401);
    const auto second = Listed(8402);
    // The fixture's own control made the first panel and the two calls above one each. With three
    // records the index is 3 - 2 = 1, the panel of the first listed session.
    const auto firstPanel = factory->records[factory->records.size() - 2];
    first->SetShowOnActivation(true);
    first->Activate();
    EXPECT_TRUE(first->IsActive());
    EXPECT_TRUE(first->IsVisible());
    second->Activate();
    EXPECT_TRUE(second->IsActive());
    EXPECT_FALSE(first->IsActive());
    EXPECT_EQ(firstPanel->closes, 1);
    // Without the show flag activation leaves the panel as it was.
    EXPECT_FALSE(second->IsVisible());
    second->Deactivate();
    // Deactivating an inactive control is allowed and changes nothing.
    second->Deactivate();
    EXPECT_FALSE(second->IsActive());
    // Both controls keep themselves alive, so the local pointers going out of scope would not end
    // them.
    first->Release();
    second->Release();
}

TEST_F(ClientControlActivationTest, TheMediaManagerFindsAListedSessionCarryingVideo)
{
    auto params = Params(8401, CConnectParam::ModeRemoteControl);
    params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
    ASSERT_TRUE(sessions->CreateClient(rdshared::CPseudoSocket::GetOrCreate(8401), params, false));
    const auto media = rdmultimedia::CMediaManager::GetInstance();
    EXPECT_FALSE(sessions->HasActiveMultiMediaChannel(2));
    EXPECT_FALSE(media->IsChannelActive(2));
    // The channels change after the session was made, through the object its parameters share.
    // Only channel 2 is requested, so channel 1 stays inactive whatever the allowance of 3 covers.
    params->MultiMediaChannels->SetRequestedChannels(2, {});
    params->MultiMediaChannels->SetAllowedChannels(3);
    EXPECT_TRUE(sessions->HasActiveMultiMediaChannel(2));
    EXPECT_FALSE(sessions->HasActiveMultiMediaChannel(1));
    // The media manager has to come to the same answer as the session list, before and after the
    // change.
    EXPECT_TRUE(media->IsChannelActive(2));
}

} // namespace
} // namespace cclientcontroltest
