// The boxes other processes describe over the link (control type 4): only the service's requests
// are shown, with keys translated, without blocking the link, listed for a close request, answered
// when the requester names where the answer goes, and never more than a few at once.
#include "gui/shell/IpcMessageBoxCommandHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/TextConversion.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CIPCMessageBox.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ipcmessageboxcommandhandlertest {
namespace {

using rdgui::IpcMessageBoxCommandHandler;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::CIPCMessageBox;

constexpr uint8_t kControl = BCommand::ClassIpcControl;
const std::wstring kMessage =
    L"The remote session could not be started on this computer: its desktop program did not start.";

// The service's request when the desktop program did not start.
BCommand DesktopStartFailed(std::optional<uint32_t> sender = {})
{
    BCommand request = rdtest::MakeCommand(kControl, CIPCMessageBox::RequestType, sender);
    request.SetParamU8(CIPCMessageBox::ParamModal, 0);
    request.SetParamString(CIPCMessageBox::ParamMessageKey, L"IDS_DESKTOP_START_FAILED");
    request.SetParamString(CIPCMessageBox::ParamTitleKey, L"IDS_CRITICAL_ERROR");
    return request;
}

class IpcMessageBoxTest : public testing::Test {
protected:
    IpcMessageBoxTest()
    {
        rdgui::MessageBoxHandlerInstance.Set(listed);
        handler = IpcMessageBoxCommandHandler::Create(service.link);
        listed->SetIpcMessageBoxHandler(handler);
        service.Initialize();
    }
    ~IpcMessageBoxTest() override { rdgui::MessageBoxHandlerInstance.Reset(); }

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    rdtest::ScopedDialogViews views;
    rdtest::ScriptedGuiService service;
    std::shared_ptr<rdgui::CRDMessageBoxHandlerGUI> listed = std::make_shared<rdgui::CRDMessageBoxHandlerGUI>();
    std::shared_ptr<IpcMessageBoxCommandHandler> handler;
};

// What the service sends for a missing desktop program: a box in plain English that nobody waits
// for, listed for a close request, with no answer.
TEST_F(IpcMessageBoxTest, TheServicesBoxShowsItsKeysTranslatedWithoutWaiting)
{
    service.Deliver(DesktopStartFailed());
    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views->boxes.front();
    EXPECT_EQ(box.title, L"Critical error");
    EXPECT_EQ(box.message, kMessage);
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"OK"}}));
    EXPECT_FALSE(box.modal);
    EXPECT_FALSE(box.timer);
    EXPECT_EQ(Logged("not handled"), 0);
    EXPECT_EQ(Logged("showing message box 0 'IDS_DESKTOP_START_FAILED'"), 1);

    ASSERT_TRUE(box.result);
    box.result(rdshared::IMessageBox::DefaultButton, false);
    EXPECT_EQ(handler->OpenBoxes(), 0);
    EXPECT_TRUE(service.TakeSent(kControl, CIPCMessageBox::ResponseType).empty());
}

// A box only the service may ask for: another process's request, relayed by the service, is
// claimed and dropped.
TEST_F(IpcMessageBoxTest, OnlyTheServicesRequestsAreShown)
{
    const struct {
        std::optional<uint32_t> sender;
        bool shown;
    } cases[] = {
        {InterProcessBase::ProcessTypeDesktop, false},
        {InterProcessBase::ProcessTypeGUI, false},
        {std::nullopt, true},
        {InterProcessBase::ProcessTypeService, true},
    };
    size_t shown = 0;
    for (const auto& c : cases) {
        service.Deliver(DesktopStartFailed(c.sender));
        shown += c.shown;
        EXPECT_EQ(views->boxes.size(), shown) << (c.sender ? std::to_string(*c.sender) : "none");
    }
    EXPECT_EQ(Logged("not handled"), 0);
    EXPECT_GE(Logged("refused, only the service may send it"), 1);
}

// The title's and the message's keys win over their literal texts, a button's literal title over
// its key; a zero count-down is none, and a modal request with a request number and an answer type
// gets the pressed button back.
TEST_F(IpcMessageBoxTest, ADescribedModalBoxIsBuiltAsAskedAndItsButtonAnswered)
{
    BCommand request = rdtest::MakeCommand(kControl, CIPCMessageBox::RequestType);
    request.SetParamBool(CIPCMessageBox::ParamModal, true);
    request.SetParamString(CIPCMessageBox::ParamTitle, L"Literal title");
    request.SetParamString(CIPCMessageBox::ParamMessage, L"Literal message");
    request.SetParamString(CIPCMessageBox::ParamMessageKey, L"IDS_DESKTOP_START_FAILED");
    request.SetParamU32(CIPCMessageBox::ParamBoxId, 77);
    request.SetParamString(CIPCMessageBox::ParamButtonKey0, L"IDS_CANCEL");
    request.SetParamString(uint8_t(CIPCMessageBox::ParamButtonTitle0 + 2), L"Later");
    request.SetParamString(uint8_t(CIPCMessageBox::ParamButtonKey0 + 2), L"IDS_EXIT");
    request.SetParamU32(CIPCMessageBox::ParamTimerSeconds, 0);
    request.SetParamU32(CIPCMessageBox::ParamTimerButton, 1);
    request.SetParamU32(CIPCMessageBox::ParamFocusButton, 2);
    request.SetParamU32(CIPCMessageBox::ParamCancelButton, 0);
    request.SetParamString(CIPCMessageBox::ParamSuppressionKey, L"SomeKey");
    request.SetParamBool(CIPCMessageBox::ParamBlockRemoteInput, true);
    const std::vector<std::wstring> replacements = {L"one", L"two"};
    request.AddParamVector(CIPCMessageBox::ParamReplacements, replacements,
                           [](const std::wstring& text) { return rdhelper::WStringToUtf16Buffer(text, false); });
    request.SetParamU32(CIPCMessageBox::ParamAnswerProcessType, InterProcessBase::ProcessTypeDesktop);
    request.SetParamU32(BCommand::ParamRequestId, 4711);
    service.Deliver(request);

    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views->boxes.front();
    EXPECT_TRUE(box.modal);
    EXPECT_EQ(box.title, L"Literal title");
    EXPECT_EQ(box.message, kMessage);
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"Cancel"}, {2, L"Later"}}));
    EXPECT_FALSE(box.timer);
    EXPECT_EQ(box.focus, 2);
    EXPECT_EQ(box.cancel, 0);
    EXPECT_EQ(box.suppressionKey, L"SomeKey");
    EXPECT_TRUE(box.blockedForRemoteInput);
    EXPECT_EQ(box.replacements, (std::vector<std::wstring>{L"one", L"two"}));
    EXPECT_TRUE(service.TakeSent(kControl, CIPCMessageBox::ResponseType).empty()) << "not before the press";

    box.result(rdshared::IMessageBox::OtherButton, false);
    const std::vector<BCommand> answers = service.TakeSent(kControl, CIPCMessageBox::ResponseType);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetParamU32(BCommand::ParamAnsweredRequest).value, 4711u);
    EXPECT_EQ(answers[0].GetParamU32(CIPCMessageBox::ParamResponseBoxId).value, 77u);
    EXPECT_EQ(answers[0].GetParamU32(CIPCMessageBox::ParamResponseButton).value, 2u);
}

// A modal request whose answer goes nowhere is shown but never answered; a close request closes
// the listed box of its identifier and shows none.
TEST_F(IpcMessageBoxTest, AnAnswerGoesOnlyWhereAskedAndACloseRequestClosesTheListedBox)
{
    BCommand request = DesktopStartFailed();
    request.SetParamBool(CIPCMessageBox::ParamModal, true);
    request.SetParamU32(CIPCMessageBox::ParamBoxId, 9);
    request.SetParamU32(CIPCMessageBox::ParamTimerSeconds, 30);
    request.SetParamU32(CIPCMessageBox::ParamTimerButton, 0);
    request.SetParamU32(CIPCMessageBox::ParamAnswerProcessType, 0);
    request.SetParamU32(BCommand::ParamRequestId, 12);
    service.Deliver(request);
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].timer, (std::optional<std::pair<uint32_t, int>>{{30u, 0}}));

    BCommand close = rdtest::MakeCommand(kControl, CIPCMessageBox::RequestType);
    close.SetParamBool(CIPCMessageBox::ParamCloseRequest, true);
    close.SetParamU32(CIPCMessageBox::ParamBoxId, 8);
    service.Deliver(close);
    EXPECT_EQ(views->closedBoxes, 0);
    close.SetParamU32(CIPCMessageBox::ParamBoxId, 9);
    service.Deliver(close);
    EXPECT_EQ(views->closedBoxes, 1);
    EXPECT_EQ(views->boxes.size(), 1u) << "a close request shows nothing";

    views->boxes[0].result(rdshared::IMessageBox::NoButton, false);
    EXPECT_TRUE(service.TakeSent(kControl, CIPCMessageBox::ResponseType).empty());
}

// A flood of requests opens no more than the limit of windows and is logged a few times only; a
// box that has reported frees its place.
TEST_F(IpcMessageBoxTest, AFloodOfBoxesIsCutAtTheLimitWithALimitedLog)
{
    for (int i = 0; i < 30; ++i)
        service.Deliver(DesktopStartFailed());
    ASSERT_EQ(views->boxes.size(), size_t(IpcMessageBoxCommandHandler::kMaxOpenBoxes));
    EXPECT_EQ(handler->OpenBoxes(), IpcMessageBoxCommandHandler::kMaxOpenBoxes);
    const int dropped = Logged("dropped, 4 are open");
    EXPECT_GE(dropped, 1);
    EXPECT_LE(dropped, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    views->boxes[1].result(rdshared::IMessageBox::DefaultButton, false);
    service.Deliver(DesktopStartFailed());
    EXPECT_EQ(views->boxes.size(), size_t(IpcMessageBoxCommandHandler::kMaxOpenBoxes) + 1);
}

} // namespace
} // namespace ipcmessageboxcommandhandlertest
