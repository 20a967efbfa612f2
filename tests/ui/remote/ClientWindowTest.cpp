// The remote-control window: the registry of windows and the choice of a window for a new tab,
// the platform window's tabs (made, added and removed on the main thread; the last one closes the
// window), the tabs and their session objects, the controller's content and geometry rules, and
// the capture exclusion list.
#include "gui/client/CClient.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/remote/ClientWindowBase.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettingsKeys.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "support/FakeClientWindowView.h"
#include "support/LogCapture.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/ClientSession.h"
#include "ui/remote/ClientTab.h"
#include "ui/remote/ClientWindowContentViewController.h"
#include "ui/remote/ClientWindowContentViewTypes.h"
#include "ui/remote/ClientWindowController.h"
#include "ui/remote/ClientWindowMediator.h"
#include "ui/remote/ClientWindow.h"
#include "ui/remote/DontGrabThisWindow.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace clientwindowtest {
namespace {

using rdgui::ClientSession;
using rdgui::ClientTab;
using rdgui::ClientTabBase;
using rdgui::ClientTabRemoteDesktopLink;
using rdgui::ClientWindowBase;
using rdgui::ClientWindowController;
using rdgui::ClientWindow;
using rdgui::WindowRect;
using rdgui::WindowSize;
using Types = rdgui::ClientWindowContentViewTypes;
using rdtest::FakeClientWindowView;

// A window with nothing behind it, for the registry's rules.
class PlainWindow : public ClientWindowBase {
public:
    explicit PlainWindow(bool preferred = false) { m_preferredForNewTabs = preferred; }
    void PlatformHook() override {}
    void Close() override {}
    void CreateRemoteControlTab(std::weak_ptr<rdgui::CClient>, std::shared_ptr<ClientTabRemoteDesktopLink>, TabPtr&,
                                bool) override {}
    void CreateLinklessRemoteControlTab(std::weak_ptr<rdgui::CClient>, TabPtr&) override {}
    void CreateLinkedTab(std::weak_ptr<rdgui::CClient>, std::shared_ptr<ClientTabRemoteDesktopLink>, TabPtr&) override {}
    void CreateVideoCallTab(std::weak_ptr<rdgui::CClient>, TabPtr&) override {}
    void CreateMeetingTab(std::weak_ptr<rdgui::CClient>, std::shared_ptr<ClientTabRemoteDesktopLink>, TabPtr&) override {}
    void AddTab(const TabPtr& tab) override
    {
        std::lock_guard lock(m_tabsMutex);
        m_tabs.push_back(tab);
    }
    void RemoveTab(const TabPtr&) override {}
    void ShowWindow() override {}
    bool HasShownTab() const override { return false; }
    void AttachTab(const std::shared_ptr<rdgui::IClientTab>&) override {}
    bool IsMiniaturized() const override { return false; }
    bool IsVisible() const override { return false; }
};

class ViewFactory : public rdgui::IClientWindowViewFactory {
public:
    std::unique_ptr<rdgui::IClientWindowView> CreateView() override
    {
        records.push_back(std::make_shared<FakeClientWindowView::Record>());
        return std::make_unique<FakeClientWindowView>(records.back());
    }
    std::vector<std::shared_ptr<FakeClientWindowView::Record>> records;
};

// Content of a fixed size and rules; its widget is a marker address.
class FixedContent : public rdgui::ClientWindowContentViewController {
public:
    WindowSize ContentSizeForAvailableSize(const WindowSize& available) const override
    {
        return {std::min(size.width, available.width), std::min(size.height, available.height)};
    }
    WindowSize MaximumSizeForAvailableSize(const WindowSize&) const override { return max; }
    WindowSize ContentAspectRatio() const override { return aspect; }
    void* NativeWidget() override { return this; }
    void ViewWillClose() override { ++willClose; }

    WindowSize size{640, 480};
    WindowSize max;
    WindowSize aspect;
    int willClose = 0;
};

class ContentFactory : public rdgui::ClientWindowContentViewControllerFactory {
public:
    bool CanCreateContentViewForContentType(unsigned type) const override
    {
        return type == Types::kRemoteControl || type == Types::kVideoCall;
    }
    std::shared_ptr<rdgui::ClientWindowContentViewController> NewControllerWithData(
        const rdgui::ClientWindowContentViewControllerFactoryData& data, bool) override
    {
        made.push_back(std::make_shared<FixedContent>());
        types.push_back(data.contentType);
        return made.back();
    }
    std::vector<std::shared_ptr<FixedContent>> made;
    std::vector<unsigned> types;
};

class ClientWindowTest : public testing::Test {
protected:
    ClientWindowTest()
    {
        settings->SetProperty(rdshared::UserSettingsKeys::ClientTabs, true, true, rdhelper::ChangedByLogic);
        rdshared::UserSettingsInstance.Set(settings);
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::ClientWindowViewFactoryInstance.Set(views);
        rdgui::ClientWindowContentViewControllerAbstractFactory::RegisterClass(contents);
        ClientWindow::Register();
    }
    ~ClientWindowTest() override
    {
        for (const auto& window : ClientWindowBase::GetAllWindows())
            ClientWindowBase::Unregister(window);
        loop->RunPending();
        ClientWindowBase::SetPlatformFactory({});
        rdgui::ClientWindowContentViewControllerAbstractFactory::ResetRegistry();
        rdgui::ClientWindowViewFactoryInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdshared::UserSettingsInstance.Reset();
    }
    void SetClientTabs(bool on)
    {
        settings->SetProperty(rdshared::UserSettingsKeys::ClientTabs, on, true, rdhelper::ChangedByLogic);
    }
    static std::shared_ptr<ClientTabRemoteDesktopLink> Link()
    {
        return std::make_shared<ClientTabRemoteDesktopLink>(nullptr, false);
    }
    static std::shared_ptr<ClientTab> AttachedTab(int type, const std::shared_ptr<ClientTabRemoteDesktopLink>& link)
    {
        auto tab = std::make_shared<ClientTab>(link, type, std::weak_ptr<rdgui::CClient>(),
                                               std::weak_ptr<ClientWindowBase>());
        tab->AttachSession();
        return tab;
    }
    std::shared_ptr<ClientWindowBase> NewPlatformWindow()
    {
        auto window = ClientWindowBase::Create();
        EXPECT_TRUE(window);
        return window;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<ViewFactory> views = std::make_shared<ViewFactory>();
    std::shared_ptr<ContentFactory> contents = std::make_shared<ContentFactory>();
};

TEST_F(ClientWindowTest, TheRegistryListsLiveWindowsAndUnregisterTakesOnlyTheOneGiven)
{
    ClientWindowBase::SetPlatformFactory([] { return std::make_shared<PlainWindow>(); });
    auto first = ClientWindowBase::Create();
    auto second = ClientWindowBase::Create();
    auto gone = ClientWindowBase::Create();
    gone.reset();
    EXPECT_EQ(ClientWindowBase::GetAllWindows(), (std::vector<std::shared_ptr<ClientWindowBase>>{first, second}));
    // A window gone without unregistering is dropped at the next registration or removal.
    auto third = ClientWindowBase::Create();
    EXPECT_EQ(ClientWindowBase::GetRegistrySize(), ClientWindowBase::GetAllWindows().size());
    third.reset();
    ClientWindowBase::Unregister(std::make_shared<PlainWindow>());
    EXPECT_EQ(ClientWindowBase::GetRegistrySize(), ClientWindowBase::GetAllWindows().size());
    ClientWindowBase::Unregister(first);
    EXPECT_EQ(ClientWindowBase::GetAllWindows(), (std::vector<std::shared_ptr<ClientWindowBase>>{second}));

    EXPECT_FALSE(second->IsTabMode());
    EXPECT_TRUE(second->ToggleTabMode().IsTabMode());
    EXPECT_FALSE(second->ToggleTabMode().IsTabMode());
}

TEST_F(ClientWindowTest, ANewTabJoinsThePreferredOrTheLastTabbedWindowOnlyWhileClientTabsIsOn)
{
    ClientWindowBase::SetPlatformFactory([] { return std::make_shared<PlainWindow>(); });
    auto first = ClientWindowBase::Create();
    auto last = ClientWindowBase::Create();
    EXPECT_EQ(ClientWindowBase::FindWindowForNewTab(), nullptr) << "no window in tab mode";
    last->ToggleTabMode();
    EXPECT_EQ(ClientWindowBase::FindWindowForNewTab(), last);
    first->ToggleTabMode();
    last->ToggleTabMode();
    EXPECT_EQ(ClientWindowBase::FindWindowForNewTab(), nullptr) << "only the last window is taken";

    ClientWindowBase::SetPlatformFactory([] { return std::make_shared<PlainWindow>(true); });
    auto preferred = ClientWindowBase::Create();
    EXPECT_EQ(ClientWindowBase::FindWindowForNewTab(), preferred);
    SetClientTabs(false);
    EXPECT_EQ(ClientWindowBase::FindWindowForNewTab(), nullptr);
}

TEST_F(ClientWindowTest, SyncTabModeTurnsWindowsWithSessionsButLeavesMeetingsAndEmptyWindows)
{
    ClientWindowBase::SetPlatformFactory([] { return std::make_shared<PlainWindow>(); });
    auto remoteControl = ClientWindowBase::Create();
    auto meeting = ClientWindowBase::Create();
    auto empty = ClientWindowBase::Create();
    remoteControl->AddTab(AttachedTab(ClientWindowBase::kTabRemoteControl, Link()));
    meeting->AddTab(AttachedTab(ClientWindowBase::kTabMeeting, Link()));

    ClientWindowBase::SyncTabMode();
    EXPECT_TRUE(remoteControl->IsTabMode());
    EXPECT_FALSE(meeting->IsTabMode());
    EXPECT_FALSE(empty->IsTabMode());
    SetClientTabs(false);
    ClientWindowBase::SyncTabMode();
    EXPECT_FALSE(remoteControl->IsTabMode());
}

TEST_F(ClientWindowTest, TabsAreAddedOnlyWhenAskedAndTheLastOneRemovedClosesTheWindow)
{
    auto window = NewPlatformWindow();
    ClientWindowBase::TabPtr waiting, shown;
    window->CreateRemoteControlTab({}, Link(), waiting, false);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(window->GetTabCount(), 0u);
    EXPECT_TRUE(std::static_pointer_cast<ClientTab>(waiting)->GetSessionObject()) << "attached all the same";
    window->CreateRemoteControlTab({}, Link(), shown, true);
    window->AddTab(waiting);
    EXPECT_EQ(window->GetTabs(), (std::vector<ClientWindowBase::TabPtr>{shown, waiting}));
    EXPECT_EQ(shown->GetWindow(), window);
    EXPECT_TRUE(window->IsTabMode()) << "the first session brings the setting's mode";
    ASSERT_EQ(views->records.size(), 1u);
    const auto view = views->records[0];
    EXPECT_EQ(view->pages.size(), 2u);
    EXPECT_EQ(contents->types, (std::vector<unsigned>{Types::kRemoteControl, Types::kRemoteControl}));

    window->RemoveTab(shown);
    window->RemoveTab(nullptr);
    EXPECT_EQ(ClientWindowBase::GetAllWindows().size(), 1u);
    EXPECT_EQ(view->pages.size(), 1u);
    window->RemoveTab(waiting);
    EXPECT_TRUE(ClientWindowBase::GetAllWindows().empty()) << "the last tab unregisters the window";

    const std::weak_ptr<ClientWindowBase> weak = window;
    window.reset();
    shown.reset();
    waiting.reset();
    EXPECT_TRUE(weak.expired()) << "the window let go of itself";
    EXPECT_FALSE(view->destroyed) << "its interface goes on the main thread";
    loop->RunPending();
    EXPECT_EQ(view->closes, 1);
    EXPECT_TRUE(view->destroyed);
}

TEST_F(ClientWindowTest, TheClientThreadMakesAndRemovesTabsWhileTheMainThreadDoesTheWindowWork)
{
    auto window = NewPlatformWindow();
    std::vector<ClientWindowBase::TabPtr> tabs(3);
    std::thread client;
    // Started from the running loop: a call that waits for the main thread is refused while its
    // loop has not begun.
    loop->Post([&] {
        client = std::thread([&] {
            for (auto& tab : tabs)
                window->CreateRemoteControlTab({}, Link(), tab, true);
            EXPECT_EQ(window->GetTabCount(), tabs.size());
            EXPECT_TRUE(window->HasShownTab());
            for (auto& tab : tabs)
                window->RemoveTab(tab);
            loop->Post([this] { loop->Quit(); });
        });
    });
    loop->Run();
    client.join();
    EXPECT_TRUE(ClientWindowBase::GetAllWindows().empty());
    ASSERT_EQ(views->records.size(), 1u);
    EXPECT_EQ(contents->made.size(), tabs.size());
    EXPECT_TRUE(views->records[0]->pages.empty());
}

// The process is ending and its main loop has stopped: the tab cannot be added, and a window that
// got no tab lets go of itself rather than wait for a removal that never comes.
TEST_F(ClientWindowTest, AWindowWhoseTabCouldNotBeAddedLetsGoOfItself)
{
    std::weak_ptr<ClientWindowBase> weak;
    ClientWindowBase::TabPtr tab;
    std::thread([&] {
        auto window = NewPlatformWindow();
        weak = window;
        window->CreateRemoteControlTab({}, Link(), tab, true);
    }).join();
    ASSERT_TRUE(tab);
    EXPECT_TRUE(ClientWindowBase::GetAllWindows().empty());
    EXPECT_TRUE(weak.expired());
}

// The window's view is the main thread's: a mediator given up on another thread sends it there,
// and once the main loop is gone (the process is ending) keeps it rather than destroy it off the
// main thread, where the window would wait for the main thread that waits for this one.
TEST_F(ClientWindowTest, AMediatorGivenUpOnAnotherThreadLeavesItsViewToTheMainThread)
{
    auto mediator = std::make_unique<rdgui::ClientWindowMediator>();
    ASSERT_EQ(views->records.size(), 1u);
    std::thread([&] { mediator.reset(); }).join();
    EXPECT_FALSE(views->records[0]->destroyed);
    loop->RunPending();
    EXPECT_TRUE(views->records[0]->destroyed);

    mediator = std::make_unique<rdgui::ClientWindowMediator>();
    ASSERT_EQ(views->records.size(), 2u);
    rdgui::CMainThreadCall::SetLoop(nullptr);
    std::thread([&] { mediator.reset(); }).join();
    EXPECT_FALSE(views->records[1]->destroyed);
    rdgui::CMainThreadCall::SetLoop(loop);
}

TEST_F(ClientWindowTest, ANewTabIsPlainAndItsHandlersWaitForItsSessionObject)
{
    auto tab = std::make_shared<ClientTab>(Link(), ClientWindowBase::kTabRemoteControl,
                                           std::weak_ptr<rdgui::CClient>(), std::weak_ptr<ClientWindowBase>());
    EXPECT_EQ(tab->GetContentMode(), 0);
    EXPECT_EQ(tab->GetTag(), 0);
    EXPECT_TRUE(tab->IsShown()) << "before SetShown";
    EXPECT_FALSE(tab->GetClient());
    EXPECT_FALSE(tab->GetWindow());
    tab->RequestClose(true);
    tab->SetForceEndCollaboration(true);
    EXPECT_FALSE(tab->GetForceEndCollaboration()) << "the handler's business, not the record's";
    tab->SetContentMode(ClientTabBase::kContentWaitingRoom);
    EXPECT_EQ(tab->GetContentMode(), ClientTabBase::kContentWaitingRoom);

    ClientTab unshared(nullptr, ClientWindowBase::kTabRemoteControlNoLink, {}, {});
    EXPECT_THROW(unshared.AttachSession(), std::bad_weak_ptr);
    EXPECT_FALSE(unshared.GetSessionObject());
}

TEST_F(ClientWindowTest, ALinklessTabGetsALinkOfItsOwnAndTheContentModeReachesItsSession)
{
    const auto tab = AttachedTab(ClientWindowBase::kTabRemoteControlNoLink, nullptr);
    const auto session = tab->GetSessionObject();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->GetRemoteDesktopLink());
    EXPECT_FALSE(session->GetRemoteDesktopLink()->GetRemoteDesktop());
    EXPECT_EQ(session->GetRemoteDesktopLink()->GetClientTab(), tab);
    EXPECT_FALSE(tab->GetLink()) << "the tab's own link stays empty";
    EXPECT_EQ(session->GetContentType(), Types::kRemoteSupport);

    std::vector<std::pair<unsigned, unsigned>> changes;
    session->SetContentTypeObserver([&](unsigned from, unsigned to) { changes.emplace_back(from, to); });
    tab->SetContentMode(ClientTabBase::kContentWaitingRoom);
    EXPECT_EQ(changes, (std::vector<std::pair<unsigned, unsigned>>{{Types::kRemoteSupport, Types::kRemoteSupportWaitingRoom}}));
}

TEST_F(ClientWindowTest, ContentTypeMappingBothWays)
{
    EXPECT_EQ(Types::ContentViewTypeForTabType(1, false), 3u);
    EXPECT_EQ(Types::ContentViewTypeForTabType(1, true), 4u);
    EXPECT_EQ(Types::ContentViewTypeForTabType(3, true), 2u);
    EXPECT_EQ(Types::ContentViewTypeForTabType(6, false), 5u);
    EXPECT_EQ(Types::ContentViewTypeForTabType(7, false), 9u);
    EXPECT_EQ(Types::ContentViewTypeForTabType(4, false), 0u);
    const std::vector<int> tabTypes{0, 3, 3, 1, 1, 6, 6, 2, 8, 7, 0};
    for (unsigned type = 0; type < tabTypes.size(); ++type)
        EXPECT_EQ(Types::TabTypeForContentViewType(type), tabTypes[type]) << type;
}

class ClientWindowControllerTest : public ClientWindowTest {
protected:
    ClientWindowControllerTest()
    {
        auto fake = std::make_unique<FakeClientWindowView>(record);
        view = fake.get();
        controller = std::make_unique<ClientWindowController>(std::move(fake));
        tab = AttachedTab(ClientWindowBase::kTabRemoteControl, Link());
        session = tab->GetSessionObject();
        controller->AddClientSession(session);
    }
    FixedContent& Content() const { return *contents->made.back(); }

    std::shared_ptr<FakeClientWindowView::Record> record = std::make_shared<FakeClientWindowView::Record>();
    FakeClientWindowView* view = nullptr;
    std::unique_ptr<ClientWindowController> controller;
    std::shared_ptr<ClientTab> tab;
    std::shared_ptr<ClientSession> session;
};

TEST_F(ClientWindowControllerTest, TheSessionsContentIsShownAndAVideoCallCentresTheWindow)
{
    ASSERT_EQ(contents->made.size(), 1u);
    EXPECT_EQ(record->pages.begin()->second, &Content());
    EXPECT_EQ(controller->GetClientViewBaseController(), contents->made.back());
    EXPECT_EQ(record->shows, 1);
    EXPECT_EQ(record->frame, (WindowRect{100, 100, 640, 500})) << "content size plus the border";

    controller->ClientSessionChangedContentType(session, Types::kRemoteControl, Types::kRemoteControl);
    EXPECT_EQ(contents->made.size(), 1u) << "the same type changes nothing";
    controller->ClientSessionChangedContentType(session, Types::kRemoteControl, Types::kVideoCall);
    EXPECT_EQ(contents->made.size(), 2u);
    EXPECT_EQ(record->centres, 1);
    controller->ClientSessionChangedContentType(session, Types::kVideoCall, Types::kMeeting);
    EXPECT_FALSE(controller->GetClientViewBaseController()) << "no factory: no content, window still shown";
    EXPECT_EQ(record->shows, 3);

    controller->RemoveClientSession(session);
    EXPECT_TRUE(record->pages.empty());
    EXPECT_TRUE(controller->GetClientSessions().empty());
}

TEST_F(ClientWindowControllerTest, MaximumMinimumAndAspectRulesOfTheContent)
{
    EXPECT_EQ(record->maxSize.width, double(std::numeric_limits<float>::max())) << "a zero maximum is unbounded";
    EXPECT_EQ(record->increments, (WindowSize{1, 1})) << "a zero ratio resizes freely";

    Content().max = {500, 2000};
    controller->UpdateWindowContentMaxSize();
    EXPECT_EQ(record->maxSize, (WindowSize{500, 2000}));
    EXPECT_EQ(view->GetContentSize(), (WindowSize{500, 480})) << "only the width shrinks";

    Content().aspect = {16, 9};
    controller->UpdateWindowAspectRatio();
    EXPECT_EQ(record->aspect, (WindowSize{16, 9}));
}

TEST_F(ClientWindowControllerTest, FullScreenHidesTheToolbarOnlyWhenTheContentIsTooTall)
{
    using C = ClientWindowController;
    Content().max = {1920, 1050};
    EXPECT_EQ(controller->WillUseFullScreenPresentationOptions(C::kOptionAutoHideToolbar),
              C::kOptionAutoHideToolbar | C::kOptionAutoHideMenuBar | C::kOptionFullScreen);
    EXPECT_TRUE(controller->IsAutoHideToolbar());
    Content().max = {1920, 1000};
    EXPECT_EQ(controller->WillUseFullScreenPresentationOptions(C::kOptionAutoHideToolbar), C::kOptionFullScreen);
    EXPECT_FALSE(controller->IsAutoHideToolbar());
}

TEST_F(ClientWindowControllerTest, ClosingInFullScreenLeavesItFirstAndTellsEverySession)
{
    controller->ToggleToolbarShown();
    ASSERT_TRUE(controller->IsFullScreen());
    controller->ToolbarClose();
    EXPECT_FALSE(record->fullScreen);
    EXPECT_EQ(record->closes, 1);
    EXPECT_EQ(Content().willClose, 1);
    EXPECT_EQ(tab->GetSessionObject(), session);
}

TEST_F(ClientWindowControllerTest, AZeroTargetFrameIsLoggedAndLeavesTheFrame)
{
    rdtest::LogCapture log;
    view->visible = {};
    const WindowRect before = record->frame;
    controller->UpdateWindowSize();
    EXPECT_EQ(record->frame, before);
    EXPECT_NE(log.Text().find("-[ClientWindowController updateWindowSize] newWindowRect is NSZeroRect!"),
              std::string::npos);
}

// The page and the window name the page's partner: by the ID the session reached it at until the
// partner's own name comes, read again as the window comes forward; "-" and the product's name
// alone for a page without a session.
TEST_F(ClientWindowControllerTest, ThePageAndTheWindowAreTitledWithThePagesPartner)
{
    EXPECT_EQ(record->pageTitles.begin()->second, L"-");
    EXPECT_EQ(record->title, L"Rondelmark");

    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = 5300;
    params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    params->PartnerID = 300000001;
    params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
    params->ParticipantManager->SetConnectParams(params);
    const auto client = rdgui::CClient::Create(params);
    auto partnerTab = std::make_shared<ClientTab>(Link(), ClientWindowBase::kTabRemoteControl, client,
                                                  std::weak_ptr<ClientWindowBase>());
    partnerTab->AttachSession();
    const auto partnerSession = partnerTab->GetSessionObject();
    controller->AddClientSession(partnerSession);
    const auto key = reinterpret_cast<uintptr_t>(partnerSession.get());
    EXPECT_EQ(record->pageTitles[key], L"300 000 001");
    EXPECT_EQ(record->title, L"300 000 001 - Rondelmark");

    params->PartnerName = L"Erin\u202e";
    controller->WindowDidBecomeKey();
    EXPECT_EQ(record->pageTitles[key], L"Erin (300 000 001)");
    EXPECT_EQ(record->title, L"Erin (300 000 001) - Rondelmark");

    controller->RemoveClientSession(partnerSession);
    EXPECT_EQ(record->title, L"Rondelmark") << "the page left is the one without a session";
}

TEST(DontGrabThisWindowTest, AWindowIsListedOnceAndLeavesTheListWithItsObject)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    const auto list = [&] {
        std::vector<int32_t> numbers;
        for (const auto& value : defaults->arrayForKey(rdgui::DontGrabThisWindow::kListKey).value_or(
                 rdplatform::UserDefaultsValue::Array()))
            numbers.push_back(value.IntValue());
        return numbers;
    };
    {
        rdgui::DontGrabThisWindow first(0x2a00001);
        auto second = std::make_unique<rdgui::DontGrabThisWindow>(0x2a00001);
        rdgui::DontGrabThisWindow other(77);
        EXPECT_EQ(list(), (std::vector<int32_t>{0x2a00001, 77}));
        second.reset();
        EXPECT_EQ(list(), (std::vector<int32_t>{77}));
    }
    EXPECT_TRUE(list().empty());
    rdhelper::RDUserDefaults::resetRDUserDefaults();
}

} // namespace
} // namespace clientwindowtest
