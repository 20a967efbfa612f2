// The remote-screen content's bridge to its session's client control (activation by content type,
// the scaling delegate behind the panel's menu, nothing once the session has gone) and the
// reconnect sheet with its two return codes.
#include "ui/remote/ClientControlMediator.h"

#include "gui/client/CClient.h"
#include "gui/client/ClientControlPanel.h"
#include "session/CConnectParam.h"
#include "settings/RDUserDefaults.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeControlPanel.h"
#include "support/FakeHotKeyMode.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/ClientViewController.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/HotKeyManager.h"
#include "ui/remote/ReconnectWindowController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace clientcontrolbridgetest {
namespace {

using rdgui::CClient;
using rdgui::ClientControlMediator;
using rdgui::ClientControlPanel;
using rdgui::ClientViewController;
using rdgui::CMainThreadCall;
using rdgui::ReconnectWindowController;
using rdshared::CConnectParam;

class ClientControlBridgeTest : public testing::Test {
protected:
    ClientControlBridgeTest()
    {
        CMainThreadCall::SetLoop(loop);
        rdgui::ControlPanelFactoryInstance.Set(factory);
        rdgui::HotKeyModeService::Register(std::make_shared<rdtest::FakeHotKeyMode>());
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = 8501;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        client = CClient::Create(params);
        control = ClientControlPanel::Create(client);
        client->SetControl(control);
        loop->RunPending();
    }
    ~ClientControlBridgeTest() override
    {
        control->Release();
        control.reset();
        client.reset();
        loop->RunPending();
        rdshared::UserSettingsInstance.Reset();
        rdgui::HotKeyModeService::Register(nullptr);
        rdhelper::RDUserDefaults::resetRDUserDefaults();
        rdgui::ControlPanelFactoryInstance.Reset();
        CMainThreadCall::SetLoop(nullptr);
    }
    std::shared_ptr<ClientViewController> Content(unsigned contentType)
    {
        return std::make_shared<ClientViewController>(rdgui::ClientViewMediator::Create({}, nullptr, false),
                                                      contentType, false, std::weak_ptr<rdgui::ClientSession>(),
                                                      std::make_shared<ClientControlMediator>(client));
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::FakeControlPanelFactory> factory = std::make_shared<rdtest::FakeControlPanelFactory>();
    std::shared_ptr<CClient> client;
    std::shared_ptr<ClientControlPanel> control;
};

TEST_F(ClientControlBridgeTest, AMeetingsScreenShowsTheControlRemoteControlOnlyActivatesItOthersLeaveIt)
{
    struct Case {
        unsigned contentType;
        bool active;
        bool visible;
    };
    for (const Case& c : {Case{1, true, true}, Case{3, true, false}, Case{5, false, false}}) {
        const auto content = Content(c.contentType);
        content->SetupViewController();
        EXPECT_EQ(control->IsActive(), c.active) << c.contentType;
        EXPECT_EQ(control->IsVisible(), c.visible) << c.contentType;
        content->TeardownViewController();
        EXPECT_FALSE(control->IsActive()) << c.contentType;
        EXPECT_FALSE(control->IsVisible()) << c.contentType;
    }
}

// A remote-control session makes its control with its first widget, after its content was set up;
// the content then makes it, so that the control is active and its panel's header follows it.
TEST_F(ClientControlBridgeTest, AContentSetUpBeforeItsSessionHasAControlMakesAndActivatesOne)
{
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = 8502;
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    const auto bare = CClient::Create(params);
    ASSERT_EQ(bare->GetControl().lock(), nullptr);
    const auto content = std::make_shared<ClientViewController>(
        rdgui::ClientViewMediator::Create({}, nullptr, false), 3, false, std::weak_ptr<rdgui::ClientSession>(),
        std::make_shared<ClientControlMediator>(bare));
    content->SetupViewController();
    loop->RunPending();
    const auto made = std::dynamic_pointer_cast<ClientControlPanel>(bare->GetControl().lock());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsActive());
    EXPECT_FALSE(made->IsVisible());
    // The scaling entries came with it.
    EXPECT_EQ(made->GetControlMenuItems().size(), 5u);
    const auto panel = factory->Last();
    const int headers = panel->headers;
    made->ShowControl();
    loop->RunPending();
    EXPECT_GT(panel->headers, headers);
    EXPECT_TRUE(made->IsVisible());
    content->TeardownViewController();
    EXPECT_FALSE(made->IsActive());
    made->Release();
}

TEST_F(ClientControlBridgeTest, ThePanelsScalingEntriesSwitchTheContentsScaling)
{
    const auto content = Content(3);
    const auto checked = [this] {
        std::vector<int> items;
        for (const auto& item : control->GetControlMenuItems())
            if (item.checked)
                items.push_back(item.item);
        return items;
    };
    EXPECT_EQ(checked(), std::vector<int>{ClientControlPanel::kMenuScaleScaled});
    control->OnControlMenuItem(ClientControlPanel::kMenuScaleOriginal);
    EXPECT_EQ(content->GetScalingMode(), ClientViewController::kUnscaled);
    EXPECT_EQ(checked(), std::vector<int>{ClientControlPanel::kMenuScaleOriginal});
    control->OnControlMenuItem(ClientControlPanel::kMenuScaleScaled);
    EXPECT_EQ(content->GetScalingMode(), ClientViewController::kScaled);
}

TEST_F(ClientControlBridgeTest, WithoutItsSessionTheMediatorReachesNothing)
{
    ClientControlMediator mediator(client);
    EXPECT_EQ(mediator.ClientControl(), control);
    client.reset();
    EXPECT_EQ(mediator.ClientControl(), nullptr);
    ClientControlMediator gone(nullptr);
    for (auto* each : {&mediator, &gone}) {
        each->ActivateAndShowClientControl();
        each->SetClientViewControllerScalingDelegate(nullptr);
    }
    EXPECT_FALSE(control->IsActive());
}

// A sheet view that records what the controller asks of it and keeps its close button's action.
struct SheetLog {
    int shows = 0;
    std::vector<int> closes;
    std::function<void()> closeButton;
};

class FakeReconnectView : public rdgui::IReconnectWindowView {
public:
    explicit FakeReconnectView(SheetLog& log) : m_log(log) {}
    void Show() override { ++m_log.shows; }
    void Close(int code) override { m_log.closes.push_back(code); }

private:
    SheetLog& m_log;
};

class ReconnectSheetTest : public ClientControlBridgeTest {
protected:
    ReconnectSheetTest()
    {
        rdgui::IReconnectWindowView::RegisterFactory([this](void*, std::function<void()> closeConnection) {
            log.closeButton = std::move(closeConnection);
            return std::make_unique<FakeReconnectView>(log);
        });
    }
    ~ReconnectSheetTest() override { rdgui::IReconnectWindowView::RegisterFactory(nullptr); }

    SheetLog log;
};

TEST_F(ReconnectSheetTest, TheCloseButtonEndsWithOneTheProgramWithStop)
{
    struct Case {
        const char* name;
        void (ReconnectWindowController::*end)();
        int code;
    };
    for (const Case& c : {Case{"button", &ReconnectWindowController::CloseConnection, 1},
                          Case{"program", &ReconnectWindowController::EndReconnectSheet, -1000}}) {
        const auto sheet = std::make_shared<ReconnectWindowController>(nullptr);
        std::vector<int> codes;
        sheet->BeginSheet([&](int code) { codes.push_back(code); });
        sheet->BeginSheet([&](int code) { codes.push_back(code + 1); });
        EXPECT_TRUE(sheet->IsSheet()) << c.name;
        ((*sheet).*c.end)();
        ((*sheet).*c.end)();
        EXPECT_EQ(codes, std::vector<int>{c.code}) << c.name;
        EXPECT_FALSE(sheet->IsSheet()) << c.name;
    }
    EXPECT_EQ(log.shows, 2);
    EXPECT_EQ(log.closes, (std::vector<int>{1, -1000}));
}

TEST_F(ReconnectSheetTest, TheContentShowsOneSheetAndClosesOnlyWhenTheUserClosedTheConnection)
{
    const auto content = Content(3);
    int closeRequests = 0;
    content->SetViewWillCloseCallback([&] { ++closeRequests; });
    auto* mediator = content->GetMediator();

    mediator->ToggleReconnectMessage(true);
    mediator->ToggleReconnectMessage(true);
    EXPECT_EQ(log.shows, 1);
    EXPECT_TRUE(content->IsReconnectWindowShown());
    mediator->ToggleReconnectMessage(false);
    EXPECT_FALSE(content->IsReconnectWindowShown());
    EXPECT_EQ(log.closes, std::vector<int>{-1000});
    EXPECT_EQ(closeRequests, 0) << "the connection came back: the view stays";

    mediator->ToggleReconnectMessage(true);
    ASSERT_TRUE(log.closeButton);
    log.closeButton();
    EXPECT_FALSE(content->IsReconnectWindowShown());
    EXPECT_EQ(closeRequests, 1);
    // The controller of the ended sheet has gone: its button does nothing more.
    log.closeButton();
    EXPECT_EQ(closeRequests, 1);
}

} // namespace
} // namespace clientcontrolbridgetest
