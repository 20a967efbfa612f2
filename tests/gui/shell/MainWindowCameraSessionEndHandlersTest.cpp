// The handlers that let other processes act on the main window, tell the camera of interrupted
// participants and explain the ends of sessions, each reached through the link as the service
// delivers the command.
#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/ads/CAdHandler.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IpcCameraCommandHandler.h"
#include "gui/shell/IpcSessionEndMessageHandler.h"
#include "gui/shell/MainWindowGuiCommandHandler.h"
#include "media/CCamera.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "GuiLinkFixture.h"
#include "MainWindowHandlerFixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mainwindowcamerasessionendhandlerstest {
namespace {

using rdgui::MainWindowGuiCommandHandler;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

constexpr uint8_t kControl = BCommand::ClassIpcControl;
constexpr uint8_t kSession = BCommand::ClassSessionControl;

class MainWindowHandlerTest : public rdtest::MainWindowHandlerFixture {
protected:
    ~MainWindowHandlerTest() override { rdgui::CAdHandler::SetInstance(nullptr); }

    void MainWindow(std::optional<uint32_t> action, uint32_t replyType = 0, uint32_t request = 0)
    {
        service.Deliver(rdtest::MainWindowCommand(action, replyType, request));
    }

    // The visibility answers sent: (answered request, visible, destination).
    std::vector<std::tuple<uint32_t, uint8_t, uint32_t>> Answers()
    {
        std::vector<std::tuple<uint32_t, uint8_t, uint32_t>> answers;
        for (const BCommand& sent : service.TakeSent(kControl, MainWindowGuiCommandHandler::kTypeMainWindow))
            answers.emplace_back(sent.GetParamU32(BCommand::ParamAnsweredRequest).value,
                                 sent.GetParamU8(MainWindowGuiCommandHandler::kParamVisible).value,
                                 sent.GetParamU32(InterProcessBase::ParamDestination).value);
        return answers;
    }
};

TEST_F(MainWindowHandlerTest, ShowsWithoutOrWithActionZeroAndLeavesOtherActionsAlone)
{
    MainWindow(std::nullopt);
    rdtest::RunLinkWork();
    EXPECT_EQ(controller.shown, 1);
    MainWindow(0);
    rdtest::RunLinkWork();
    EXPECT_EQ(controller.shown, 2);
    for (uint32_t action : {3u, 4u, 6u, 99u})
        MainWindow(action);
    rdtest::RunLinkWork();
    EXPECT_EQ(controller.shown, 2);
    EXPECT_EQ(controller.miniaturized, 0);
    EXPECT_TRUE(Answers().empty());
}

TEST_F(MainWindowHandlerTest, AnswersTheVisibilityToTheAskingProcess)
{
    MainWindow(MainWindowGuiCommandHandler::kActionQueryVisible, InterProcessBase::ProcessTypeDesktop, 77);
    MainWindow(0);
    MainWindow(MainWindowGuiCommandHandler::kActionQueryVisible, InterProcessBase::ProcessTypeDesktop, 78);
    EXPECT_EQ(Answers(), (std::vector<std::tuple<uint32_t, uint8_t, uint32_t>>{
                             {77, 0, InterProcessBase::ProcessTypeDesktop},
                             {78, 1, InterProcessBase::ProcessTypeDesktop}}));
}

TEST_F(MainWindowHandlerTest, WithoutAWindowTheAnswerIsHiddenAndNothingIsShown)
{
    rdgui::MainWindowInstance.Reset();
    MainWindow(0);
    MainWindow(MainWindowGuiCommandHandler::kActionMiniaturize);
    MainWindow(MainWindowGuiCommandHandler::kActionQueryVisible, InterProcessBase::ProcessTypeDesktop, 5);
    EXPECT_EQ(controller.shown, 0);
    EXPECT_EQ(Answers(), (std::vector<std::tuple<uint32_t, uint8_t, uint32_t>>{
                             {5, 0, InterProcessBase::ProcessTypeDesktop}}));
}

TEST_F(MainWindowHandlerTest, MiniaturizesOnlyAVisibleWindow)
{
    MainWindow(MainWindowGuiCommandHandler::kActionMiniaturize);
    EXPECT_EQ(controller.miniaturized, 0);
    MainWindow(0);
    rdtest::RunLinkWork();
    MainWindow(MainWindowGuiCommandHandler::kActionMiniaturize);
    MainWindow(MainWindowGuiCommandHandler::kActionMiniaturize);
    EXPECT_EQ(controller.miniaturized, 1);
}

TEST_F(MainWindowHandlerTest, ActionOneAsksForTheStartVariantInsteadOfTheSessionEndOne)
{
    rdgui::CAdHandler::GetInstance()->SetExtraInfo(rdgui::CAdHandler::kTriggerKindSessionEnd, 1);
    MainWindow(MainWindowGuiCommandHandler::kActionStartVariant);
    EXPECT_FALSE(rdgui::CAdHandler::GetInstance()->IsVariant(rdgui::CAdHandler::kTriggerKindSessionEnd));
    EXPECT_TRUE(rdgui::CAdHandler::GetInstance()->IsVariant(rdgui::CAdHandler::kTriggerKindStart));
}

TEST_F(MainWindowHandlerTest, InstantSupportErrorsReachTheWindowAndTypeFortyTwoIsClaimedQuietly)
{
    rdtest::LogCapture log;
    const auto claimedAfter = rdtest::RecordingGuiHandler::Register(service.link, kControl, {42, 77});
    service.Deliver(rdtest::InstantSupportError(L"case closed", InterProcessBase::ProcessTypeService));
    service.Deliver(rdtest::MakeCommand(kControl, MainWindowGuiCommandHandler::kTypeIgnored,
                                        InterProcessBase::ProcessTypeService));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "errorType=4 errorMessage=case closed"), 1);
    EXPECT_EQ(controller.shown, 0);
    // Both claimed in the handler's own group: the recorder registered in the same group sees them.
    EXPECT_EQ(claimedAfter->Seen(), (std::vector<uint8_t>{77, 42}));
}

class RecordingCamera : public rdmultimedia::CCamera {
public:
    void OptimizeEncParameters(bool) override {}
    void IgnoreParticipant(const rdhelper::ParticipantIdentifier& participant, bool ignore) override
    {
        std::lock_guard lock(m_lock);
        calls.emplace_back(participant.ToUInt64(), ignore);
    }
    std::vector<std::pair<uint64_t, bool>> Calls()
    {
        std::lock_guard lock(m_lock);
        return calls;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<uint64_t, bool>> calls;
};

// Session_ReconnectState as the network side sends it; absent parts left out.
BCommand ReconnectState(std::optional<uint32_t> session, std::optional<bool> interrupted,
                        std::optional<rdhelper::ParticipantIdentifier> participant)
{
    BCommand command = rdtest::MakeCommand(kSession, rdgui::IpcCameraCommandHandler::kTypeReconnectState,
                                           InterProcessBase::ProcessTypeService);
    if (session)
        command.SetParamU32(BCommand::ParamSessionId, *session);
    if (interrupted)
        command.SetParamBool(rdgui::IpcCameraCommandHandler::kParamInterrupted, *interrupted);
    if (participant)
        command.SetParamBuffer(rdgui::IpcCameraCommandHandler::kParamParticipant, participant->ToBuffer());
    return command;
}

TEST(IpcCameraCommandHandlerTest, TheCameraIgnoresAnInterruptedParticipantUntilItIsBack)
{
    rdtest::ScriptedGuiService service;
    auto camera = std::make_shared<RecordingCamera>();
    const auto handler = rdgui::IpcCameraCommandHandler::Create(camera, service.link);
    service.Initialize();
    const rdhelper::ParticipantIdentifier partner(7, 3);

    service.Deliver(ReconnectState(12, true, partner));
    service.Deliver(ReconnectState(12, false, partner));
    service.Deliver(ReconnectState(12, true, std::nullopt));
    // Without the session or the flag nothing changes.
    service.Deliver(ReconnectState(std::nullopt, true, partner));
    service.Deliver(ReconnectState(12, std::nullopt, partner));
    EXPECT_EQ(camera->Calls(), (std::vector<std::pair<uint64_t, bool>>{
                                   {partner.ToUInt64(), true}, {partner.ToUInt64(), false}, {0, true}}));

    // A camera gone first leaves the handler harmless.
    camera.reset();
    service.Deliver(ReconnectState(12, true, partner));
    BCommand other = ReconnectState(12, true, partner);
    other.SetParamU8(BCommand::ParamCommandClass, kControl);
    EXPECT_FALSE(handler->HandleCommand(other));
    EXPECT_TRUE(handler->HandleCommand(ReconnectState(std::nullopt, std::nullopt, std::nullopt)));
}

TEST(IpcCameraCommandHandlerTest, TheProcessCameraFollowsTheGuiLink)
{
    rdtest::ScriptedGuiService service;
    rdgui::InterProcessGUIInstance.Set(service.link);
    const auto camera = std::make_shared<RecordingCamera>();
    rdmultimedia::CCamera::SetInstance(camera);
    service.Initialize();
    service.Deliver(ReconnectState(12, true, rdhelper::ParticipantIdentifier(7, 3)));
    rdmultimedia::CCamera::SetInstance(nullptr);
    service.Deliver(ReconnectState(12, false, rdhelper::ParticipantIdentifier(7, 3)));
    rdgui::InterProcessGUIInstance.Reset();
    EXPECT_EQ(camera->Calls(), (std::vector<std::pair<uint64_t, bool>>{
                                   {rdhelper::ParticipantIdentifier(7, 3).ToUInt64(), true}}));
}

BCommand SessionTerminate(uint32_t reason)
{
    BCommand end = rdtest::MakeCommand(kSession, rdgui::IpcSessionEndMessageHandler::kTypeSessionTerminate,
                                       InterProcessBase::ProcessTypeService);
    end.SetParamU32(BCommand::ParamSessionId, 9);
    end.SetParamU32(rdgui::IpcSessionEndMessageHandler::kParamReason, reason);
    return end;
}

TEST(IpcSessionEndMessageHandlerTest, RemovalAndALockedMeetingShowWhyTheSessionEnded)
{
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    rdtest::ScopedDialogViews views;
    rdgui::MessageBoxHandlerInstance.Set(std::make_shared<rdgui::CRDMessageBoxHandlerGUI>());
    {
        // The controlling side's session manager makes the handler with its own.
        rdtest::ScriptedGuiService service;
        const auto manager = rdgui::SessionManagerClient::Create();
        rdgui::SessionManagerClient::AttachCommandHandler(manager, service.link);
        service.Initialize();
        for (uint32_t reason : {23u, 28u, 27u, 0u})
            service.Deliver(SessionTerminate(reason));
    }
    ASSERT_EQ(views->boxes.size(), 2u);
    EXPECT_EQ(views->boxes[0].message, L"You were removed from the session.");
    EXPECT_EQ(views->boxes[1].message, L"The meeting is locked and could not be joined.");
    for (const rdtest::ShownBox& box : views->boxes) {
        EXPECT_EQ(box.title, L"Rondelmark");
        EXPECT_FALSE(box.modal);
    }

    // Any reason is claimed; other commands are not.
    const auto handler = rdinterprocessbase::MakeIpcCommandHandler<rdgui::IpcSessionEndMessageHandler>();
    EXPECT_TRUE(handler->HandleCommand(SessionTerminate(28)));
    BCommand control = SessionTerminate(23);
    control.SetParamU8(BCommand::ParamCommandClass, kControl);
    EXPECT_FALSE(handler->HandleCommand(control));
    EXPECT_EQ(views->boxes.size(), 2u);

    // Late in the shut-down there is no handler to keep the box: none is shown.
    rdgui::MessageBoxHandlerInstance.Reset();
    EXPECT_TRUE(handler->HandleCommand(SessionTerminate(23)));
    EXPECT_EQ(views->boxes.size(), 2u);
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace mainwindowcamerasessionendhandlerstest
