// What a burst of commands or another process of the session can make the main window's handler
// do: no stack of modal exit boxes, no flood of log lines, no queue of main-thread calls.
#include "core/BCommand.h"
#include "gui/shell/MainWindowGuiCommandHandler.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "ui/kit/CMainThreadCall.h"
#include "GuiLinkFixture.h"
#include "MainWindowHandlerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace mainwindowhandlerabusetest {
namespace {

using rdgui::MainWindowGuiCommandHandler;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdtest::InstantSupportError;
using rdtest::MainWindowCommand;

constexpr uint8_t kControl = BCommand::ClassIpcControl;

class MainWindowHandlerAbuseTest : public rdtest::MainWindowHandlerFixture {
protected:
    MainWindowHandlerAbuseTest() : MainWindowHandlerFixture(std::make_shared<rdgui::MainThreadLoop>()) {}
};

// The instant-support error's box ends the program when answered: only the service may raise it,
// and while one is open (its modal loop running) the errors that come meanwhile are dropped.
TEST_F(MainWindowHandlerAbuseTest, InstantSupportErrorsComeOnlyFromTheServiceAndShowOneBoxAtATime)
{
    rdtest::ScopedDialogViews views;
    int depth = 0;
    int deepest = 0;
    // A modal box runs the main loop until it is answered, as the interface's box does.
    views->onShown = [&](rdtest::ShownBox&) {
        ++depth;
        deepest = std::max(deepest, depth);
        loop->RunPending();
        --depth;
    };
    for (int i = 0; i < 20; ++i)
        service.Deliver(InstantSupportError(L"Your case was closed: press Exit " + std::to_wstring(i),
                                            InterProcessBase::ProcessTypeDesktop));
    loop->RunPending();
    EXPECT_TRUE(views->boxes.empty());

    for (int i = 0; i < 20; ++i)
        service.Deliver(InstantSupportError(L"Your case was closed: press Exit " + std::to_wstring(i),
                                            InterProcessBase::ProcessTypeService));
    loop->RunPending();
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(views->boxes.size(), 1u);

    // Once answered, the next error shows its own box.
    service.Deliver(InstantSupportError(L"Closed again", InterProcessBase::ProcessTypeService));
    loop->RunPending();
    EXPECT_EQ(views->boxes.size(), 2u);
}

// Each error is logged, but through a limiter and with the sender's text cut short.
TEST_F(MainWindowHandlerAbuseTest, InstantSupportErrorLogLinesAreLimitedAndCut)
{
    rdtest::LogCapture log;
    for (int i = 0; i < 200; ++i)
        service.Deliver(InstantSupportError(std::wstring(4000, L'x'), InterProcessBase::ProcessTypeService));
    loop->RunPending();
    size_t logged = 0;
    for (const std::string& line : log.Lines()) {
        if (line.find("CMainWindow::ProcessInstantSupportError(): errorType") == std::string::npos)
            continue;
        ++logged;
        EXPECT_LT(line.size(), 400u);
    }
    EXPECT_GE(logged, 1u);
    EXPECT_LT(logged, 20u);
}

// A burst of Control_MainWindow commands while the main thread is busy queues one call per action;
// the visibility questions that waited are answered together, each asker once, with its latest
// request.
TEST_F(MainWindowHandlerAbuseTest, MainWindowCommandBurstQueuesOneCallPerAction)
{
    for (uint32_t i = 0; i < 500; ++i) {
        service.connector->Deliver(MainWindowCommand(MainWindowGuiCommandHandler::kActionMiniaturize));
        service.connector->Deliver(MainWindowCommand(MainWindowGuiCommandHandler::kActionShow));
        service.connector->Deliver(MainWindowCommand(MainWindowGuiCommandHandler::kActionQueryVisible,
                                                     InterProcessBase::ProcessTypeDesktop, 1000 + i));
        service.connector->Deliver(MainWindowCommand(MainWindowGuiCommandHandler::kActionQueryVisible,
                                                     InterProcessBase::ProcessType8, 2000 + i));
    }
    rdtest::RunLinkWork();
    service.connector->TakeSent();
    EXPECT_LE(loop->RunPending(), 4u);
    // The answers leave through the I/O worker.
    rdtest::RunLinkWork();
    EXPECT_EQ(controller.shown, 1);
    std::map<uint32_t, uint32_t> answered;
    for (const BCommand& sent : service.TakeSent(kControl, MainWindowGuiCommandHandler::kTypeMainWindow))
        EXPECT_TRUE(answered
                        .emplace(sent.GetParamU32(InterProcessBase::ParamDestination).value,
                                 sent.GetParamU32(BCommand::ParamAnsweredRequest).value)
                        .second);
    EXPECT_EQ(answered, (std::map<uint32_t, uint32_t>{{InterProcessBase::ProcessTypeDesktop, 1499},
                                                      {InterProcessBase::ProcessType8, 2499}}));

    // Served calls clear the way for the next command.
    service.Deliver(MainWindowCommand(MainWindowGuiCommandHandler::kActionShow));
    loop->RunPending();
    EXPECT_EQ(controller.shown, 2);
}

TEST_F(MainWindowHandlerAbuseTest, VisibilityQueriesOfEverMoreAskersHoldOnlyAFewWaiting)
{
    for (uint32_t asker = 1; asker <= 500; ++asker) {
        service.connector->Deliver(MainWindowCommand(MainWindowGuiCommandHandler::kActionQueryVisible, asker << 8, asker));
    }
    rdtest::RunLinkWork();
    service.connector->TakeSent();
    loop->RunPending();
    rdtest::RunLinkWork();
    const auto answers = service.TakeSent(kControl, MainWindowGuiCommandHandler::kTypeMainWindow);
    EXPECT_GT(answers.size(), 0u);
    EXPECT_LE(answers.size(), 32u);
}

} // namespace
} // namespace mainwindowhandlerabusetest
