// The boxes other processes describe over the link (control type 4): shown with keys translated,
// without blocking the link, listed for a close request, answered to the stamped sender when it
// asks for an answer, a bounded number per requester (server messages counted); a server message
// in a box's place, and the server messages asked for by ID (control type 67).
#include "gui/shell/IpcMessageBoxCommandHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/TextConversion.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/MessageParameters.h"
#include "session/CIPCMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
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
        rdgui::CMessageLayer::ResetForTesting();
        rdshared::UserSettingsInstance.Set(settings);
        rdgui::MessageBoxHandlerInstance.Set(listed);
        handler = IpcMessageBoxCommandHandler::Create(service.link, [views = views.views] {
            return views->CreateMessageBox();
        });
        listed->SetIpcMessageBoxHandler(handler);
        service.Initialize();
    }
    ~IpcMessageBoxTest() override
    {
        rdgui::MessageBoxHandlerInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
        rdgui::CMessageLayer::ResetForTesting();
    }

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }
    // The answers to box requests: (answered request, box id, button, destination).
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> Answers()
    {
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> answers;
        for (const BCommand& sent : service.TakeSent(kControl, CIPCMessageBox::ResponseType))
            answers.emplace_back(sent.GetParamU32(BCommand::ParamAnsweredRequest).value,
                                 sent.GetParamU32(CIPCMessageBox::ParamResponseBoxId).value,
                                 sent.GetParamU32(CIPCMessageBox::ParamResponseButton).value,
                                 sent.GetParamU32(InterProcessBase::ParamDestination).value);
        return answers;
    }

    rdtest::LogCapture log{0};
    rdtest::ScopedDialogViews views;
    rdtest::ScriptedGuiService service;
    std::shared_ptr<rdgui::CRDMessageBoxHandlerGUI> listed = std::make_shared<rdgui::CRDMessageBoxHandlerGUI>();
    std::shared_ptr<IpcMessageBoxCommandHandler> handler;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

using Answer = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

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

// Any process of the session may ask, through the service, which stamps the sender: the desktop
// process's login, the interface's own code, the service itself.
TEST_F(IpcMessageBoxTest, EveryRequesterOverTheVerifiedLinkIsShown)
{
    for (const std::optional<uint32_t> sender : {std::optional<uint32_t>(InterProcessBase::ProcessTypeDesktop),
                                                 std::optional<uint32_t>(InterProcessBase::ProcessTypeGUI),
                                                 std::optional<uint32_t>(), std::optional<uint32_t>(1u)})
        service.Deliver(DesktopStartFailed(sender));
    EXPECT_EQ(views->boxes.size(), 4u);
    EXPECT_EQ(Logged("not handled"), 0);
}

// Over a link whose listener is not the verified service nothing is shown or answered, though the
// requests are claimed.
TEST_F(IpcMessageBoxTest, NothingIsShownOverAnUnverifiedLink)
{
    service.connector->verifiedUid = rdhelper::GetCurrentUserID() + 1;
    service.Deliver(DesktopStartFailed(InterProcessBase::ProcessTypeDesktop));
    BCommand layer = rdtest::MakeCommand(kControl, IpcMessageBoxCommandHandler::kControlMessageLayerMessage,
                                         InterProcessBase::ProcessTypeDesktop);
    layer.SetParamU32(IpcMessageBoxCommandHandler::kParamMessageId, 99);
    service.Deliver(layer);
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_TRUE(service.TakeSent(kControl, IpcMessageBoxCommandHandler::kControlMessageLayerMessageResponse).empty());
    EXPECT_EQ(Logged("not handled"), 0);
    EXPECT_GE(Logged("the link to the service is not verified"), 1);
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
    request.SetParamString(CIPCMessageBox::ParamSuppressionKey, L"MsgBoxDontShow\\SomeKey");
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
    EXPECT_EQ(box.suppressionKey, L"MsgBoxDontShow\\SomeKey");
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

// A requester that floods the interface opens no more than its share of windows, logged a few times
// only; another requester still gets its box, and a box that has reported frees its place.
TEST_F(IpcMessageBoxTest, AFloodOfBoxesIsCutPerRequesterWithALimitedLog)
{
    constexpr size_t kShare = IpcMessageBoxCommandHandler::kMaxOpenBoxesPerRequester;
    for (size_t i = 0; i < kShare + 20; ++i)
        service.Deliver(DesktopStartFailed(InterProcessBase::ProcessTypeDesktop));
    ASSERT_EQ(views->boxes.size(), kShare);
    const int dropped = Logged("dropped, too many are open");
    EXPECT_GE(dropped, 1);
    EXPECT_LE(dropped, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // A dropped box that its requester waits for is answered as closed without a press.
    BCommand waiting = DesktopStartFailed(InterProcessBase::ProcessTypeDesktop);
    waiting.SetParamU32(CIPCMessageBox::ParamBoxId, 3);
    waiting.SetParamU32(CIPCMessageBox::ParamAnswerProcessType, InterProcessBase::ProcessTypeDesktop);
    waiting.SetParamU32(BCommand::ParamRequestId, 41);
    service.Deliver(waiting);
    EXPECT_EQ(Answers(), (std::vector<Answer>{{41, 3, uint32_t(rdshared::IMessageBox::NoButton), 4}}));

    service.Deliver(DesktopStartFailed(InterProcessBase::ProcessTypeGUI));
    EXPECT_EQ(views->boxes.size(), kShare + 1);
    views->boxes[1].result(rdshared::IMessageBox::DefaultButton, false);
    service.Deliver(DesktopStartFailed(InterProcessBase::ProcessTypeDesktop));
    EXPECT_EQ(views->boxes.size(), kShare + 2);
    EXPECT_EQ(handler->OpenBoxes(), int(kShare) + 1);
}

// The default button's title: the literal one, else its key translated, else OK; an empty literal
// title counts as given.
TEST_F(IpcMessageBoxTest, TheDefaultButtonIsAlwaysThere)
{
    const struct {
        std::optional<std::wstring> title, key;
        std::wstring shown;
    } cases[] = {
        {std::nullopt, L"IDS_CANCEL", L"Cancel"},
        {std::nullopt, std::nullopt, L"OK"},
        {L"Go", L"IDS_CANCEL", L"Go"},
        {L"", std::nullopt, L""},
    };
    for (const auto& c : cases) {
        BCommand request = rdtest::MakeCommand(kControl, CIPCMessageBox::RequestType);
        if (c.title)
            request.SetParamString(CIPCMessageBox::ParamButtonTitle0, *c.title);
        if (c.key)
            request.SetParamString(CIPCMessageBox::ParamButtonKey0, *c.key);
        service.Deliver(request);
        ASSERT_FALSE(views->boxes.empty());
        EXPECT_EQ(views->boxes.back().buttons, (std::map<int, std::wstring>{{0, c.shown}}));
    }
    EXPECT_EQ(views->boxes.size(), std::size(cases));
}

// Icon, picture and image are passed on; a check-box state without its title adds no check box;
// the settings key of the choice is taken only under MsgBoxDontShow\, with a limited log otherwise.
TEST_F(IpcMessageBoxTest, TheCheckBoxWritesOnlyUnderItsOwnKeys)
{
    const struct {
        std::optional<std::wstring> key, title;
        std::wstring keptKey;
        std::optional<std::pair<std::wstring, bool>> button;
    } cases[] = {
        {L"MsgBoxDontShow\\KeyInfoDialog", L"Do not ask again", L"MsgBoxDontShow\\KeyInfoDialog",
         std::make_pair(std::wstring(L"Do not ask again"), true)},
        {L"MsgBoxDontShow\\KeyInfoDialog", std::nullopt, L"MsgBoxDontShow\\KeyInfoDialog", std::nullopt},
        {L"Is_Logged_In", L"Do not ask again", L"", std::make_pair(std::wstring(L"Do not ask again"), true)},
        {L"MsgBoxDontShow\\", L"Do not ask again", L"", std::make_pair(std::wstring(L"Do not ask again"), true)},
    };
    for (const auto& c : cases) {
        BCommand request = rdtest::MakeCommand(kControl, CIPCMessageBox::RequestType);
        request.SetParamU32(CIPCMessageBox::ParamIcon, 4);
        request.SetParamU32(CIPCMessageBox::ParamAccountId, 42);
        request.SetParamByteString(CIPCMessageBox::ParamImageURL, "https://example.invalid/p.png");
        request.SetParamBool(CIPCMessageBox::ParamSuppressionState, true);
        if (c.key)
            request.SetParamString(CIPCMessageBox::ParamSuppressionKey, *c.key);
        if (c.title)
            request.SetParamString(CIPCMessageBox::ParamSuppressionTitle, *c.title);
        service.Deliver(request);
        ASSERT_FALSE(views->boxes.empty());
        const rdtest::ShownBox& box = views->boxes.back();
        EXPECT_EQ(box.suppressionKey, c.keptKey);
        EXPECT_EQ(box.suppressionButton, c.button);
        EXPECT_EQ(box.icon, 4);
        EXPECT_EQ(box.accountId, 42u);
        EXPECT_EQ(box.imageURL, "https://example.invalid/p.png");
    }
    EXPECT_EQ(Logged("settings key 'Is_Logged_In' is not under"), 1);
}

// A request whose texts or list do not read is never shown and never thrown: the requester that
// waits is answered with the default button, and the refusal is logged through the limiter.
TEST_F(IpcMessageBoxTest, AMalformedRequestIsAnsweredWithTheDefaultButton)
{
    const auto malformed = [](uint8_t param, const std::string& bytes) {
        BCommand request = rdtest::MakeCommand(kControl, CIPCMessageBox::RequestType, InterProcessBase::ProcessTypeDesktop);
        request.SetParamBool(CIPCMessageBox::ParamModal, true);
        request.SetParamU32(CIPCMessageBox::ParamBoxId, 5);
        request.SetParamU32(CIPCMessageBox::ParamAnswerProcessType, InterProcessBase::ProcessTypeDesktop);
        request.SetParamU32(BCommand::ParamRequestId, 300 + param);
        request.SetParam(param, bytes.data(), uint32_t(bytes.size()));
        return request;
    };
    service.Deliver(malformed(CIPCMessageBox::ParamTitle, std::string("T\0", 2)));
    service.Deliver(malformed(CIPCMessageBox::ParamMessageKey, std::string("I\0D", 3)));
    service.Deliver(malformed(CIPCMessageBox::ParamReplacements, std::string("\x09\0\0\0ab", 6)));
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_EQ(Answers(), (std::vector<Answer>{{302, 5, 0, 4}, {319, 5, 0, 4}, {320, 5, 0, 4}}));
    EXPECT_GE(Logged("refused, parameter 2 is malformed"), 1);

    // A close request only closes, whatever else it carries.
    BCommand close = malformed(CIPCMessageBox::ParamTitle, "x");
    close.SetParamBool(CIPCMessageBox::ParamCloseRequest, true);
    service.Deliver(close);
    EXPECT_TRUE(Answers().empty());

    for (int i = 0; i < 40; ++i)
        service.Deliver(malformed(CIPCMessageBox::ParamTitle, "x"));
    EXPECT_LE(Logged("is malformed"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// A server message named in parameter 17 takes the box's place when the message layer shows it;
// an ID outside 1 to 44, or one without a stored message, gives the described box.
TEST_F(IpcMessageBoxTest, AServerMessageTakesTheBoxsPlaceOnlyWhenShown)
{
    BCommand message(38, BCommand::ClassAccount);
    message.SetParamU32(rdgui::CMessageLayer::kParamMessageId, 12);
    message.SetParamU32(rdgui::CMessageLayer::kParamDisplayType, rdgui::MessageParameters::MessageBox);
    message.SetParamString(rdgui::CMessageLayer::kParamText, L"From the servers");
    rdgui::CMessageLayer::SaveMessage(message);

    for (const uint32_t id : {0u, 45u, 13u, 12u}) {
        BCommand request = DesktopStartFailed();
        request.SetParamU32(17, id);
        request.SetParamU32(CIPCMessageBox::ParamAnswerProcessType, InterProcessBase::ProcessTypeDesktop);
        request.SetParamU32(BCommand::ParamRequestId, 900 + id);
        service.Deliver(request);
    }
    ASSERT_EQ(views->boxes.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(views->boxes[i].message, kMessage) << i;
    EXPECT_EQ(views->boxes[3].message, L"From the servers");
    EXPECT_EQ(handler->OpenBoxes(), 4) << "the server message holds its requester's place";
    views->boxes[3].result(rdshared::IMessageBox::DefaultButton, false);
    EXPECT_EQ(handler->OpenBoxes(), 3);
    EXPECT_TRUE(Answers().empty());
}

// Server messages, named in a box request or asked for by ID, take places of their requester like
// its boxes: a flood opens no more than its share, a refused one is answered as the other refusals
// are, and a server message's box that reports frees its place.
TEST_F(IpcMessageBoxTest, ServerMessagesCountInTheRequestersShare)
{
    BCommand message(38, BCommand::ClassAccount);
    message.SetParamU32(rdgui::CMessageLayer::kParamMessageId, 12);
    message.SetParamU32(rdgui::CMessageLayer::kParamDisplayType, rdgui::MessageParameters::MessageBox);
    message.SetParamString(rdgui::CMessageLayer::kParamText, L"From the servers");
    rdgui::CMessageLayer::SaveMessage(message);
    const auto inABox = [](uint32_t requestId) {
        BCommand request = DesktopStartFailed(InterProcessBase::ProcessTypeDesktop);
        request.SetParamU32(17, 12);
        request.SetParamU32(CIPCMessageBox::ParamAnswerProcessType, InterProcessBase::ProcessTypeDesktop);
        request.SetParamU32(BCommand::ParamRequestId, requestId);
        return request;
    };
    const auto byId = [](uint32_t requestId) {
        BCommand request = rdtest::MakeCommand(kControl, IpcMessageBoxCommandHandler::kControlMessageLayerMessage,
                                               InterProcessBase::ProcessTypeDesktop);
        request.SetParamU32(IpcMessageBoxCommandHandler::kParamMessageId, 12);
        request.SetParamU32(BCommand::ParamRequestId, requestId);
        return request;
    };
    constexpr size_t kShare = IpcMessageBoxCommandHandler::kMaxOpenBoxesPerRequester;
    for (uint32_t i = 0; i < 100; ++i)
        service.Deliver(i % 2 ? byId(1000 + i) : inABox(1000 + i));
    ASSERT_EQ(views->boxes.size(), kShare);
    EXPECT_EQ(handler->OpenBoxes(), int(kShare));
    EXPECT_LE(Logged("dropped, too many are open"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    service.TakeSent(kControl, CIPCMessageBox::ResponseType);
    service.TakeSent(kControl, IpcMessageBoxCommandHandler::kControlMessageLayerMessageResponse);
    service.Deliver(inABox(41));
    EXPECT_EQ(Answers(), (std::vector<Answer>{{41, 0, uint32_t(rdshared::IMessageBox::NoButton), 4}}));
    service.Deliver(byId(42));
    const std::vector<BCommand> refused =
        service.TakeSent(kControl, IpcMessageBoxCommandHandler::kControlMessageLayerMessageResponse);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].GetParamU32(BCommand::ParamAnsweredRequest).value, 42u);
    EXPECT_EQ(refused[0].GetParamU32(IpcMessageBoxCommandHandler::kParamLayerAction).value,
              IpcMessageBoxCommandHandler::kUnhandledLayerAction);

    // A box closed without a press frees its place as well.
    views->boxes[0].result(rdshared::IMessageBox::NoButton, false);
    EXPECT_EQ(handler->OpenBoxes(), int(kShare) - 1);
    service.Deliver(byId(43));
    EXPECT_EQ(views->boxes.size(), kShare + 1);
}

// The answer goes to the sender that the service stamped, or to the service for its own request,
// whatever process type the request names; the named type only says that an answer is wanted.
TEST_F(IpcMessageBoxTest, TheAnswerGoesToTheStampedSenderOnly)
{
    const struct {
        std::optional<uint32_t> sender;
        uint32_t destination;
    } cases[] = {
        {16u, 16u},
        {InterProcessBase::ProcessTypeDesktop, InterProcessBase::ProcessTypeDesktop},
        {std::nullopt, InterProcessBase::ProcessTypeService},
    };
    for (const auto& c : cases) {
        BCommand request = rdtest::MakeCommand(kControl, CIPCMessageBox::RequestType, c.sender);
        request.SetParamU32(BCommand::ParamRequestId, 12345);
        request.SetParamU32(CIPCMessageBox::ParamBoxId, 6);
        request.SetParamU32(CIPCMessageBox::ParamAnswerProcessType, InterProcessBase::ProcessTypeGUI);
        request.SetParamString(CIPCMessageBox::ParamTitle, L"x");
        service.Deliver(request);
        ASSERT_FALSE(views->boxes.empty());
        views->boxes.back().result(rdshared::IMessageBox::DefaultButton, false);
        EXPECT_EQ(Answers(), (std::vector<Answer>{{12345, 6, 0, c.destination}}));
    }
}

// A server message asked for by an ID the layer does not take is answered at once, with action 1,
// to the process type that asked.
TEST_F(IpcMessageBoxTest, AnUnknownServerMessageIsAnsweredAtOnce)
{
    for (const uint32_t id : {99u, 7u}) {
        BCommand request = rdtest::MakeCommand(kControl, IpcMessageBoxCommandHandler::kControlMessageLayerMessage,
                                               InterProcessBase::ProcessTypeDesktop);
        request.SetParamU32(IpcMessageBoxCommandHandler::kParamMessageId, id);
        request.SetParamU32(BCommand::ParamRequestId, 600 + id);
        service.Deliver(request);
    }
    const std::vector<BCommand> answers =
        service.TakeSent(kControl, IpcMessageBoxCommandHandler::kControlMessageLayerMessageResponse);
    ASSERT_EQ(answers.size(), 2u);
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].GetParamU32(BCommand::ParamAnsweredRequest).value, i == 0 ? 699u : 607u);
        EXPECT_EQ(answers[i].GetParamU32(IpcMessageBoxCommandHandler::kParamLayerAction).value, 1u);
        const auto byTimer = answers[i].GetParamBool(IpcMessageBoxCommandHandler::kParamLayerByTimer);
        EXPECT_EQ(byTimer.length, 1u);
        EXPECT_FALSE(byTimer.value);
        EXPECT_EQ(answers[i].GetParamU32(InterProcessBase::ParamDestination).value,
                  uint32_t(InterProcessBase::ProcessTypeDesktop));
    }
    EXPECT_TRUE(views->boxes.empty());
}

// The handler claims its do-nothing types as well as its own, and nothing else.
TEST_F(IpcMessageBoxTest, TheHandlerClaimsExactlyItsTypes)
{
    const struct {
        uint8_t commandClass, type;
        bool claimed;
    } cases[] = {
        {kControl, 9, true}, {kControl, 69, true}, {BCommand::ClassSessionControl, 20, true},
        {kControl, 10, false}, {kControl, 68, false}, {BCommand::ClassSessionControl, 4, false},
        {BCommand::ClassAccount, 4, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(handler->HandleIpcCommand(std::make_shared<BCommand>(rdtest::MakeCommand(c.commandClass, c.type))),
                  c.claimed)
            << int(c.commandClass) << "/" << int(c.type);
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_TRUE(service.TakeSent(kControl, CIPCMessageBox::ResponseType).empty());
}

// A requester's key texts are its own words: a line end, an escape or a long text in them writes
// no line of its own into the log and not at its length.
TEST_F(IpcMessageBoxTest, TheRequestersKeyTextsReachTheLogCleaned)
{
    const std::string forged = "2026/12/31 18:31:57.626 1 1  0!! FORGED";
    const std::wstring hostile = L"IDS_X\n" + rdhelper::Utf8ToWString(forged) + L" \x1b[2J" + std::wstring(100000, L'K');
    for (uint32_t i = 0; i < 3; ++i) {
        BCommand request = rdtest::MakeCommand(BCommand::ClassIpcControl, CIPCMessageBox::RequestType,
                                               std::optional<uint32_t>(InterProcessBase::ProcessTypeDesktop));
        request.SetParamU8(CIPCMessageBox::ParamModal, 0);
        request.SetParamU32(CIPCMessageBox::ParamBoxId, 100 + i);
        request.SetParamString(CIPCMessageBox::ParamMessageKey, hostile);
        request.SetParamString(CIPCMessageBox::ParamSuppressionKey, L"Bad\n" + rdhelper::Utf8ToWString(forged) + L"\x1b[2J");
        service.Deliver(request);
    }
    EXPECT_EQ(views->boxes.size(), 3u);
    EXPECT_GE(Logged("FORGED"), 6);
    const std::string all = log.Text();
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_EQ(all.find(std::string(1000, 'K')), std::string::npos);
    for (const std::string& line : log.Lines())
        EXPECT_NE(line.rfind(forged, 0), 0u) << line.substr(0, 120);
}

} // namespace
} // namespace ipcmessageboxcommandhandlertest
