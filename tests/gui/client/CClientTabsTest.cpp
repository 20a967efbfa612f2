// The client session's tabs in remote-control windows: a window per tab while "ClientTabs" is off,
// a shared window while it is on, the remote-support tab that takes a withheld remote screen, the
// list of tabs, and the accessors the window reads.
#include "gui/client/CClient.h"

#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/remote/ClientTabBase.h"
#include "gui/remote/ClientWindowBase.h"
#include "session/CConnectParam.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cclienttabstest {
namespace {

using rdgui::CClient;
using rdgui::ClientTabBase;
using rdgui::ClientTabRemoteDesktopLink;
using rdgui::ClientWindowBase;
using rdshared::CConnectParam;

class FakeTab : public ClientTabBase {
public:
    using ClientTabBase::ClientTabBase;
    void SetWindow(std::weak_ptr<ClientWindowBase> window) override { StoreWindow(std::move(window)); }
    void RequestClose(bool) override {}
    void SecondEmptyHook() override {}
    void ThirdEmptyHook() override {}
};

// Makes plain tabs of the asked type and adds them as the platform window would.
class FakeWindow : public ClientWindowBase, public std::enable_shared_from_this<FakeWindow> {
public:
    FakeWindow() { m_tabMode = true; }
    void PlatformHook() override {}
    void Close() override { Unregister(shared_from_this()); }
    void CreateRemoteControlTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink>, TabPtr& tab,
                                bool addNow) override
    {
        Make(kTabRemoteControl, client, tab, addNow);
    }
    void CreateLinklessRemoteControlTab(std::weak_ptr<CClient> client, TabPtr& tab) override
    {
        Make(kTabRemoteControlNoLink, client, tab, true);
    }
    void CreateLinkedTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink>, TabPtr& tab) override
    {
        Make(kTabLinked, client, tab, true);
    }
    void CreateVideoCallTab(std::weak_ptr<CClient> client, TabPtr& tab) override { Make(kTabVideoCall, client, tab, true); }
    void CreateMeetingTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink>, TabPtr& tab) override
    {
        Make(kTabMeeting, client, tab, true);
    }
    void AddTab(const TabPtr& tab) override
    {
        {
            std::lock_guard lock(m_tabsMutex);
            m_tabs.push_back(tab);
        }
        tab->SetWindow(weak_from_this());
    }
    void RemoveTab(const TabPtr&) override {}
    void ShowWindow() override {}
    bool HasShownTab() const override { return false; }
    void AttachTab(const std::shared_ptr<rdgui::IClientTab>&) override {}
    bool IsMiniaturized() const override { return false; }
    bool IsVisible() const override { return true; }

private:
    void Make(int type, std::weak_ptr<CClient> client, TabPtr& tab, bool add)
    {
        tab = std::make_shared<FakeTab>(type, client, weak_from_this());
        if (add)
            AddTab(tab);
    }
};

class CClientTabsTest : public testing::Test {
protected:
    CClientTabsTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        ClientWindowBase::SetPlatformFactory([this] {
            auto window = std::make_shared<FakeWindow>();
            made.push_back(window);
            return window;
        });
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = 8101;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        client = CClient::Create(params);
    }
    ~CClientTabsTest() override
    {
        for (const auto& window : ClientWindowBase::GetAllWindows())
            ClientWindowBase::Unregister(window);
        ClientWindowBase::SetPlatformFactory({});
        rdshared::UserSettingsInstance.Reset();
    }
    void SetClientTabs(bool on)
    {
        settings->SetProperty(rdshared::UserSettingsKeys::ClientTabs, on, true, rdhelper::ChangedByLogic);
    }
    static std::shared_ptr<ClientTabRemoteDesktopLink> Link(bool withheld = false)
    {
        return std::make_shared<ClientTabRemoteDesktopLink>(nullptr, withheld);
    }
    std::vector<std::shared_ptr<ClientTabBase>> Tabs() const
    {
        std::vector<std::shared_ptr<ClientTabBase>> tabs;
        for (const auto& weak : client->GetClientTabs())
            tabs.push_back(weak.lock());
        return tabs;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::vector<std::shared_ptr<FakeWindow>> made;
    std::shared_ptr<CClient> client;
};

TEST_F(CClientTabsTest, WithClientTabsOffEveryRemoteControlTabGetsAWindowOfItsOwn)
{
    SetClientTabs(false);
    const auto first = client->CreateClientTab(Link(), false, CConnectParam::ModeRemoteControl);
    const auto second = client->CreateClientTab(Link(), false, CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(made.size(), 2u);
    EXPECT_NE(first->GetWindow(), second->GetWindow());
    EXPECT_EQ(Tabs(), (std::vector<std::shared_ptr<ClientTabBase>>{first, second}));
    EXPECT_EQ(first->GetClient(), client);
}

TEST_F(CClientTabsTest, WithClientTabsOnTabsShareTheWindowUnlessANewOneIsAsked)
{
    SetClientTabs(true);
    const auto first = client->CreateClientTab(Link(), false, CConnectParam::ModeRemoteControl);
    const auto second = client->CreateClientTab(Link(), false, CConnectParam::ModeRemoteControl);
    const auto apart = client->CreateClientTab(Link(), true, CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(first && second && apart);
    EXPECT_EQ(first->GetWindow(), second->GetWindow());
    EXPECT_NE(apart->GetWindow(), first->GetWindow());
    const auto meeting = client->CreateClientTab(Link(), true, CConnectParam::ModeMeeting);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->GetTabType(), ClientWindowBase::kTabMeeting);
    EXPECT_FALSE(client->CreateClientTab(Link(), false, CConnectParam::ModeRemoteSupport));
    EXPECT_FALSE(client->CreateClientTab(nullptr, false, CConnectParam::ModeRemoteControl));
}

TEST_F(CClientTabsTest, AWithheldScreenGoesIntoTheRemoteSupportTabOrNowhere)
{
    rdtest::LogCapture log;
    EXPECT_FALSE(client->CreateClientTabRemoteControl(false, Link(true)));
    EXPECT_NE(log.Text().find("CClient::CreateClientTabRemoteControl: rsTab is null"), std::string::npos);
    EXPECT_TRUE(made.empty());

    const auto window = ClientWindowBase::Create();
    ClientWindowBase::TabPtr remoteSupport;
    window->CreateLinklessRemoteControlTab(client, remoteSupport);
    client->AddClientTab(remoteSupport);
    EXPECT_EQ(client->FindRemoteSupportTab(), remoteSupport);
    const auto embedded = client->CreateClientTabRemoteControl(false, Link(true));
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->GetWindow(), window) << "made in the remote-support tab's window";
    EXPECT_EQ(window->GetTabCount(), 1u) << "but not added to it";
    EXPECT_EQ(made.size(), 1u);
}

TEST_F(CClientTabsTest, WithoutAWindowTheTabIsDroppedAndItsLineLimited)
{
    rdtest::LogCapture log;
    ClientWindowBase::SetPlatformFactory({});
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(client->CreateClientTab(Link(), false, CConnectParam::ModeRemoteControl));
    const int lines = rdtest::CountContaining(log.Lines(), "CClient::CreateClientTabRemoteControl: clientWin is null");
    EXPECT_GE(lines, 1);
    EXPECT_LT(lines, 10) << "a partner's screen streams make tabs; their line is bounded";
    EXPECT_TRUE(client->GetClientTabs().empty());
}

TEST_F(CClientTabsTest, TheTabListKeepsItsOrderAndIgnoresEmptyAndGoneTabs)
{
    auto a = std::make_shared<FakeTab>(1, client, std::weak_ptr<ClientWindowBase>());
    auto b = std::make_shared<FakeTab>(1, client, std::weak_ptr<ClientWindowBase>());
    auto c = std::make_shared<FakeTab>(1, client, std::weak_ptr<ClientWindowBase>());
    client->AddClientTab(nullptr);
    client->AddClientTab(a);
    client->AddClientTab(b);
    client->AddClientTab(c);
    client->RemoveClientTab(b);
    client->RemoveClientTab(b);
    EXPECT_EQ(Tabs(), (std::vector<std::shared_ptr<ClientTabBase>>{a, c}));
    a.reset();
    client->RemoveClientTab(nullptr);
    EXPECT_EQ(Tabs(), (std::vector<std::shared_ptr<ClientTabBase>>{c})) << "a gone tab never matches and is dropped";
}

TEST_F(CClientTabsTest, TheAccessorsTheWindowReads)
{
    EXPECT_TRUE(client->IsRemoteInputGranted()) << "until the partner's permissions say otherwise";
    EXPECT_FALSE(client->IsDataTransferRunning());
    EXPECT_EQ(client->getRemote_NameForMonitor(0), L"Monitor 1");
    EXPECT_EQ(client->getRemote_NameForMonitor(2), L"Monitor 3");
    EXPECT_FALSE(client->GetSelectingSingleWindowProperty().Get());
    client->SetSelectingSingleWindow();
    EXPECT_TRUE(client->GetSelectingSingleWindowProperty().Get());
    auto whiteboard = std::make_shared<int>(5);
    client->SetSharedWhiteboard(whiteboard);
    EXPECT_EQ(client->GetSharedWhiteboard(), whiteboard);
    client->OnReconnected();
    EXPECT_FALSE(client->IsReconnecting());
    client->OnReconnecting({});
    client->OnReconnecting({});
    EXPECT_TRUE(client->IsReconnecting());
    client->OnReconnected();
    EXPECT_FALSE(client->IsReconnecting());
}

} // namespace
} // namespace cclienttabstest
