// The quick-access question as a person meets it: the handler's box is the interface's own window
// with Allow and Cancel, its count-down taken from "MsgBoxDefaultTimeout" on the test clock, and the
// answer the desktop process hears.
#include "core/BCommand.h"
#include "gui/shell/QuickAccessMessageBoxCommandHandler.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeInterProcess.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtDialogViews.h"
#include "ui/qt/TestApplication.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <memory>
#include <vector>

namespace quickaccessquestiontest {
namespace {

using rdgui::QuickAccessMessageBoxCommandHandler;
using rdhelper::BCommand;
using rdshared::AskForConfirmationServer;

QWidget* VisibleWindowTitled(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title)
            return widget;
    return nullptr;
}

BCommand Question()
{
    rdshared::AskForConfirmationConfig::Fields fields;
    fields.TitleText = L"Request from Paula";
    fields.QuestionText = L"%2% asks to control this computer";
    fields.PartnerName = L"Paula";
    BCommand question(AskForConfirmationServer::ControlQuickAccessMsgBox, BCommand::ClassIpcControl);
    question.SetParamU32(AskForConfirmationServer::ParamAccountId, 0);
    question.SetParamBuffer(AskForConfirmationServer::ParamConfig,
                            rdshared::AskForConfirmationConfig(fields).ToCommand().Serialize());
    question.SetParamU32(BCommand::ParamRequestId, 31);
    return question;
}

class QuickAccessQuestionTest : public testing::Test {
protected:
    QuickAccessQuestionTest()
    {
        rdtest::EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(settings);
    }
    ~QuickAccessQuestionTest() override
    {
        rdshared::UserSettingsInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        QApplication::processEvents();
    }

    void SetTimeout(int32_t seconds)
    {
        settings->SetProperty(L"MsgBoxDefaultTimeout", rdhelper::PropertyValue(seconds), false,
                              rdhelper::ChangedByLogic);
    }
    std::vector<uint32_t> Answers() const
    {
        std::vector<uint32_t> answers;
        for (const auto& sent : link->sent)
            answers.push_back(sent.command.GetParamU32(AskForConfirmationServer::ParamAnswer).value);
        return answers;
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    QuickAccessMessageBoxCommandHandler handler{link, [] { return 0u; },
                                                [] { return rdgui::QtDialogViews().CreateMessageBox(); }};
};

// Nobody reacts: with 30 seconds set the question is refused on the tick after the count-down
// shows 0, not before.
TEST_F(QuickAccessQuestionTest, AnUnansweredQuestionIsRefusedWhenItsCountDownEnds)
{
    rdplatform::ScopedManualClock clock;
    ASSERT_TRUE(rdhelper::CIOService::GetIOService());
    SetTimeout(30);
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(Question()));
    loop->RunPending();
    ASSERT_TRUE(VisibleWindowTitled("Request from Paula"));
    clock.Advance(30990);
    for (int turn = 0; turn < 50; ++turn) {
        loop->RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Answers().empty());
    clock.Advance(10);
    EXPECT_TRUE(rdtest::Eventually([&] {
        loop->RunPending();
        return !link->sent.empty();
    }));
    EXPECT_EQ(Answers(), (std::vector<uint32_t>{AskForConfirmationServer::AnswerRefused}));
    EXPECT_FALSE(VisibleWindowTitled("Request from Paula"));
}

// With no count-down set the window waits for the person; Allow answers 1.
TEST_F(QuickAccessQuestionTest, WithoutACountDownTheQuestionWaitsForItsAnswer)
{
    rdplatform::ScopedManualClock clock;
    ASSERT_TRUE(rdhelper::CIOService::GetIOService());
    SetTimeout(0);
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(Question()));
    loop->RunPending();
    QWidget* window = VisibleWindowTitled("Request from Paula");
    ASSERT_TRUE(window);
    clock.Advance(3600 * 1000);
    loop->RunPending();
    EXPECT_TRUE(Answers().empty());
    auto* allow = window->findChild<QPushButton*>(QStringLiteral("button0"));
    ASSERT_TRUE(allow);
    allow->click();
    EXPECT_EQ(Answers(), (std::vector<uint32_t>{AskForConfirmationServer::AnswerAccepted}));
}

} // namespace
} // namespace quickaccessquestiontest
