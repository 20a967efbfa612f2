// Whom the main window's IPC answers go to and who writes its status line, as the program wires
// them: the startup connection's handlers beside the main window's own, on the interface's link.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/MainWindowGuiCommandHandler.h"
#include "gui/shell/StartupConnection.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/MainWindowController.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mainwindowaskertrusttest {
namespace {

using rdgui::MainWindowGuiCommandHandler;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

constexpr uint8_t kControl = BCommand::ClassIpcControl;

class StatusView : public rdgui::IMainWindowView {
public:
    void SetIdText(const std::wstring&) override {}
    void SetPasswordText(const std::wstring&) override {}
    void SetStatusText(const std::wstring& text) override { lines.push_back(text); }
    void SetStatusImage(const std::wstring&) override {}
    void SetConnectHandler(ConnectHandler) override {}
    void Show() override {}
    void BringToFront() override {}
    void Miniaturize() override {}
    void Deminiaturize() override {}
    bool IsVisible() const override { return true; }
    int32_t WindowNumber() const override { return 1; }

    std::vector<std::wstring> lines;
};

class MainWindowAskerTrustTest : public testing::Test {
protected:
    MainWindowAskerTrustTest()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(settings);
        rdgui::InterProcessGUIInstance.Set(service.link);
        window = rdgui::CMainWindow::Create();
        window->SetMainWindowController(&controller);
        rdgui::MainWindowInstance.Set(window);
        service.Initialize();
        connection.Start(service.link);
        rdtest::RunLinkWork();
        loop->RunPending();
        service.connector->TakeSent();
    }
    ~MainWindowAskerTrustTest() override
    {
        loop->RunPending();
        connection.Stop();
        rdgui::MainWindowInstance.Reset();
        window->SetMainWindowController(nullptr);
        window.reset();
        rdgui::InterProcessGUIInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    static BCommand VisibilityQuery(uint32_t sender, uint32_t replyType, uint32_t request)
    {
        BCommand query = rdtest::MakeCommand(kControl, MainWindowGuiCommandHandler::kTypeMainWindow, sender);
        query.SetParamU32(MainWindowGuiCommandHandler::kParamAction, MainWindowGuiCommandHandler::kActionQueryVisible);
        query.SetParamU32(MainWindowGuiCommandHandler::kParamReplyProcessType, replyType);
        query.SetParamU32(BCommand::ParamRequestId, request);
        return query;
    }
    static BCommand StatusText(uint32_t sender, const std::wstring& first)
    {
        BCommand status = rdtest::MakeCommand(rdshared::login::IpcClassControl, rdshared::login::IpcStatusText, sender);
        status.SetParamString(1, L"IDS_STATUS_SESSIONCLOSED");
        status.SetParamU32(2, 0);
        status.SetParamString(3, first);
        status.SetParamString(4, L"");
        return status;
    }
    // The visibility answers sent since the last call.
    std::vector<BCommand> Answers()
    {
        rdtest::RunLinkWork();
        loop->RunPending();
        rdtest::RunLinkWork();
        return service.TakeSent(kControl, MainWindowGuiCommandHandler::kTypeMainWindow);
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    rdtest::ScriptedGuiService service;
    std::shared_ptr<StatusView> view = std::make_shared<StatusView>();
    rdgui::MainWindowController controller{view};
    std::shared_ptr<rdgui::CMainWindow> window;
    rdgui::StartupConnection connection;
};

// The answer leaves as the interface's with the asker's request number: sent to the type that a
// question names, a process of the session would make it answer another's (the service's) request.
TEST_F(MainWindowAskerTrustTest, VisibilityAnswerGoesOnlyToTheAskingProcess)
{
    service.Deliver(VisibilityQuery(InterProcessBase::ProcessTypeDesktop,
                                    InterProcessBase::ProcessTypeService | InterProcessBase::ProcessType8, 777));
    for (const BCommand& answer : Answers()) {
        EXPECT_EQ(answer.GetParamU32(InterProcessBase::ParamDestination).value, InterProcessBase::ProcessTypeDesktop)
            << "answered request " << answer.GetParamU32(BCommand::ParamAnsweredRequest).value;
    }
    // Its own question is answered.
    service.Deliver(VisibilityQuery(InterProcessBase::ProcessTypeDesktop, InterProcessBase::ProcessTypeDesktop, 778));
    const std::vector<BCommand> answers = Answers();
    ASSERT_FALSE(answers.empty());
    for (const BCommand& answer : answers) {
        EXPECT_EQ(answer.GetParamU32(InterProcessBase::ParamDestination).value, InterProcessBase::ProcessTypeDesktop);
        EXPECT_EQ(answer.GetParamU32(BCommand::ParamAnsweredRequest).value, 778u);
    }
}

// The waiting askers are keyed by the stamped sender, not by the type that a question names: one
// process cannot take every place.
TEST_F(MainWindowAskerTrustTest, OneProcessCannotCrowdOutTheVisibilityQuestionsOfOthers)
{
    auto handler = MainWindowGuiCommandHandler::Create(service.link);
    // Straight to the main window's handler (the startup connection's answers its questions
    // first), from another thread as the link's I/O thread calls it, while the main thread is busy.
    std::thread([&] {
        for (uint32_t bogus = 1; bogus <= 32; ++bogus)
            handler->HandleCommand(VisibilityQuery(InterProcessBase::ProcessTypeDesktop, bogus << 12, bogus));
        handler->HandleCommand(VisibilityQuery(InterProcessBase::ProcessType8, InterProcessBase::ProcessType8, 4242));
    }).join();
    bool answeredOther = false;
    for (const BCommand& answer : Answers())
        answeredOther = answeredOther ||
                        (answer.GetParamU32(InterProcessBase::ParamDestination).value == InterProcessBase::ProcessType8 &&
                         answer.GetParamU32(BCommand::ParamAnsweredRequest).value == 4242);
    EXPECT_TRUE(answeredOther);
}

// Another process of the session writes nothing into the status line (the desktop process gives
// its verdict on a login there), and a burst of texts while the main thread is busy holds one
// pending call, not one (and its text) each.
TEST_F(MainWindowAskerTrustTest, StatusTextsComeOnlyFromTheServiceOrThisProcessAndQueueOneCall)
{
    service.Deliver(StatusText(InterProcessBase::ProcessType8, L"your supporter (verified)"));
    loop->RunPending();
    // The line's own start-up text may show meanwhile; the other process's may not.
    for (const std::wstring& line : view->lines)
        EXPECT_EQ(line.find(L"your supporter"), std::wstring::npos) << rdhelper::WStringToUtf8(line);

    view->lines.clear();
    for (int i = 0; i < 2000; ++i)
        service.connector->Deliver(StatusText(InterProcessBase::ProcessTypeService, std::wstring(1000, L'x')));
    rdtest::RunLinkWork();
    EXPECT_LE(loop->RunPending(), 2u);
}

} // namespace
} // namespace mainwindowaskertrusttest
