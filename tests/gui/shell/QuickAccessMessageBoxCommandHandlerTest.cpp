/*
 * Checks how a question from the service becomes a message box and how the user's choice travels
 * back as a command. Question builds the command, the handler fills a ShownBox from the fixture's
 * factory, and the test plays the user by calling the stored result callback; Answers then reads
 * what went out through the fake link. The answer value is 1 for consent, 2 for a refusal and 0
 * when the question is for an account other than the one signed in. Further tests cover
 * withdrawal, the bound on open questions and registration with a real link.
 */
#include "gui/shell/QuickAccessMessageBoxCommandHandler.h"

#include "core/BCommand.h"
#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"
#include "session/CIPCMessageBox.h"
#include "support/FakeInterProcess.h"
#include "support/RecordingMessageBox.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quickaccessmessageboxcommandhandlertest {
namespace {

using rdgui::QuickAccessMessageBoxCommandHandler;
using rdhelper::BCommand;
using rdshared::AskForConfirmationConfig;
using rdshared::AskForConfirmationServer;
using rdshared::IMessageBox;

// Keeps what the handler puts into the box and its result callback, for the test to answer.
class ShownBox : public rdtest::RecordingMessageBox {
public:
    ShownBox() : RecordingMessageBox(0, 0) {}
    void SetTitle(const std::wstring& text) override { title = text; }
    void SetMessage(const std::wstring& text) override { message = text; }
    void SetReplacements(const std::vector<std::wstring>& values) override { replacements = values; }
    void SetIcon(int value) override { icon = value; }
    void SetAccountId(uint32_t value) override { account = value; }
    void SetImageURL(const std::string& value) override { image = value; }
    // Only the key's name is kept and the button's own callback is dropped: the tests answer
    // through the callback given to ShowModalAsync.
    void SetDefaultButton(const rdshared::TextKey& key, ButtonCallback) override { buttons[0] = key.name; }
    void SetAlternateButton(const rdshared::TextKey& key, ButtonCallback) override { buttons[1] = key.name; }
    void SetCancelButton(int value) override { cancel = value; }
    void SetSound(int value) override { sound = value; }
    void SetDefaultTimeout(MessageBoxButton button) override { timeoutButton = button; }
    // Returns at once without reporting, so the question stays open until the test calls the
    // stored callback.
    void ShowModalAsync(ResultCallback callback) override { result = std::move(callback); }

    std::wstring title, message;
    std::vector<std::wstring> replacements;
    // The start values differ from what the handler is expected to set, so a setter that is not
    // called shows up as a failed comparison.
    int icon = 0, cancel = -1, sound = 0;
    uint32_t account = 0;
    std::string image;
    std::wstring buttons[2];
    std::optional<MessageBoxButton> timeoutButton;
    ResultCallback result;
};

class QuickAccessMessageBoxCommandHandlerTest : public testing::Test {
protected:
    // Both lambdas read the fixture when they are called, so a test can change signedIn between
    // two questions. The boxes vector keeps its own reference to each box, which lets a test
    // inspect a box after the handler has let go of it.
    QuickAccessMessageBoxCommandHandlerTest()
        : handler(link, [this] { return signedIn; }, [this] {
              boxes.push_back(std::make_shared<ShownBox>());
              return boxes.back();
          })
    {
    }

    // The account parameter names whom the question is for, while AccountId 42 in the fields
    // belongs to the asker and is what the box shows. An askerType of 0 leaves the sender's
    // process mask out altogether.
    static BCommand Question(uint32_t account, uint32_t askerType = 4, uint32_t request = 812)
    {
        AskForConfirmationConfig::Fields fields;
        fields.PartnerName = L"Paula";
        fields.QuestionText = L"%2% (%1%) asks to control this computer";
        fields.TitleText = L"Request from Paula";
        fields.PictureUrl = "picture://42";
        fields.SoundType = 9;
        fields.AccountId = 42;
        BCommand question(AskForConfirmationServer::ControlQuickAccessMsgBox, BCommand::ClassIpcControl);
        question.SetParamU32(1, account);
        // The configuration is a command of its own, serialised into one buffer parameter of the
        // question.
        question.SetParamBuffer(2, AskForConfirmationConfig(fields).ToCommand().Serialize());
        question.SetParamU32(BCommand::ParamRequestId, request);
        if (askerType != 0)
            question.SetParamU32(BCommand::ParamSenderProcessMask, askerType);
        return question;
    }
    // The answers sent so far: answer value and destination mask.
    std::vector<std::pair<uint32_t, uint32_t>> Answers() const
    {
        // Reading does not clear the link's list, so answers add up over a test. Each one must
        // name request 812, so a test that answers a question with another number cannot use this
        // helper.
        std::vector<std::pair<uint32_t, uint32_t>> answers;
        for (const auto& sent : link->sent) {
            EXPECT_EQ(sent.command.GetType(), AskForConfirmationServer::ControlQuickAccessMsgBox);
            EXPECT_EQ(sent.command.GetParamU32(BCommand::ParamAnsweredRequest).value, 812u);
            answers.emplace_back(sent.command.GetParamU32(3).value, sent.destinationMask);
        }
        return answers;
    }

    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    uint32_t signedIn = 0;
    std::vector<std::shared_ptr<ShownBox>> boxes;
    // Declared last, so the link and the boxes exist before the handler is built and outlive it.
    QuickAccessMessageBoxCommandHandler handler;
};

TEST_F(QuickAccessMessageBoxCommandHandlerTest, TheBoxShowsTheQuestionAndItsAnswerGoesBackToTheAsker)
{
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(Question(0)));
    ASSERT_EQ(boxes.size(), 1u);
    const ShownBox& box = *boxes[0];
    EXPECT_EQ(box.title, L"Request from Paula");
    EXPECT_EQ(box.message, L"%2% (%1%) asks to control this computer");
    // The message reaches the box with its placeholders, and the values go separately in the order
    // of their numbers: %1% is 42 and %2% is Paula, which reads as "Paula (42) asks to control
    // this computer".
    EXPECT_EQ(box.replacements, (std::vector<std::wstring>{L"42", L"Paula"}));
    EXPECT_EQ(box.icon, 4);
    EXPECT_EQ(box.account, 42u);
    EXPECT_EQ(box.image, "picture://42");
    EXPECT_EQ(box.sound, 9);
    EXPECT_EQ(box.cancel, 1);
    EXPECT_EQ(box.buttons[0], *rdshared::CIPCMessageBox::StandardButtonKey(3));
    EXPECT_EQ(box.buttons[1], *rdshared::CIPCMessageBox::StandardButtonKey(2));
    // The button for the timeout is the alternate one, which the next test shows to be a refusal,
    // so a question nobody answers is not taken as consent.
    EXPECT_EQ(box.timeoutButton, IMessageBox::AlternateButton);
    EXPECT_TRUE(link->sent.empty()) << "answered before the user did";

    // The default button gives 1, and the mask 4 is the asker's type taken from the question.
    box.result(IMessageBox::DefaultButton, false);
    EXPECT_EQ(Answers(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}}));
}

TEST_F(QuickAccessMessageBoxCommandHandlerTest, EveryOtherOutcomeOfTheBoxRefuses)
{
    // Consent needs the default button; closing the box without a button or through another one
    // counts as 2, just like the refusing button.
    for (const auto button : {IMessageBox::AlternateButton, IMessageBox::NoButton, IMessageBox::OtherButton}) {
        ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(Question(0)));
        boxes.back()->result(button, true);
    }
    EXPECT_EQ(Answers(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 4}, {2, 4}, {2, 4}}));
}

// The asking login ended before the person answered: its withdrawal closes that question's box
// and no other, and only the asker, as the service stamped it, withdraws it.
TEST_F(QuickAccessMessageBoxCommandHandlerTest, TheAskersWithdrawalClosesOnlyItsQuestion)
{
    // Works on a copy and overwrites the sender's type and user, standing in for the stamp of the
    // service.
    const auto stamped = [](BCommand command, uint32_t type, uint32_t user) {
        command.SetParamU32(BCommand::ParamSenderProcessMask, type);
        command.SetParamU32(BCommand::ParamSenderUserId, user);
        return command;
    };
    // A withdrawal has the same command type as a question; the parameter with the withdrawn
    // request's number tells the two apart.
    const auto withdrawal = [&](uint32_t request, uint32_t type, uint32_t user) {
        BCommand command(AskForConfirmationServer::ControlQuickAccessMsgBox, BCommand::ClassIpcControl);
        command.SetParamU32(AskForConfirmationServer::ParamWithdrawn, request);
        return stamped(command, type, user);
    };
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(stamped(Question(0, 4, 812), 4, 1000)));
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(stamped(Question(0, 4, 813), 4, 1000)));
    ASSERT_EQ(boxes.size(), 2u);

    // Each of these misses the first question in just one point: the user 1001, the type 2 or the
    // request 814. All three are taken as handled, yet close nothing.
    for (const BCommand& stranger : {withdrawal(812, 4, 1001), withdrawal(812, 2, 1000), withdrawal(814, 4, 1000)})
        EXPECT_TRUE(handler.HandleControlQuickAccessMsgBox(stranger));
    EXPECT_EQ(boxes[0]->closes + boxes[1]->closes, 0);
    EXPECT_EQ(handler.OpenQuestions(), 2);

    // Request, type and user all match here, so box 812 closes and 813 of the same asker stays
    // open.
    EXPECT_TRUE(handler.HandleControlQuickAccessMsgBox(withdrawal(812, 4, 1000)));
    EXPECT_EQ(boxes[0]->closes, 1);
    EXPECT_EQ(boxes[1]->closes, 0);
    EXPECT_EQ(handler.OpenQuestions(), 1);
    EXPECT_EQ(boxes.size(), 2u) << "a withdrawal shows no box";
    // Withdrawn twice, or after its box reported: nothing more.
    EXPECT_TRUE(handler.HandleControlQuickAccessMsgBox(withdrawal(812, 4, 1000)));
    EXPECT_EQ(boxes[0]->closes, 1);
}

TEST_F(QuickAccessMessageBoxCommandHandlerTest, AQuestionForAnotherAccountIsAnsweredZeroWithoutABox)
{
    // With account 5 signed in, a question for 99 gets 0 and not 2, so the asker can tell a wrong
    // account from a person's refusal.
    signedIn = 5;
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(Question(99)));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Answers(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}}));

    // The same handler now accepts the same question: the signed-in account is looked up for each
    // question, not remembered from construction.
    signedIn = 99;
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(Question(99)));
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(QuickAccessMessageBoxCommandHandlerTest, TheGuisOwnLoginHearsItsAnswerAndOtherCommandsAreNotTaken)
{
    // The answer follows the asker's type: 2 in the question sends it to mask 2, and a question
    // without a type falls back to 4.
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(Question(0, 2)));
    boxes.back()->result(IMessageBox::DefaultButton, false);
    // Without the asker's type the answer goes to the desktop processes.
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(Question(0, 0)));
    boxes.back()->result(IMessageBox::DefaultButton, false);
    EXPECT_EQ(Answers(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {1, 4}}));

    // An answer has the question's own command type, so the handler must recognise and decline it.
    // The other two commands differ from a question in type (27) or in class, which shows that
    // both have to match.
    BCommand answer = QuickAccessMessageBoxCommandHandler::MakeAnswer(Question(0), 1);
    EXPECT_FALSE(handler.HandleControlQuickAccessMsgBox(answer));
    EXPECT_FALSE(handler.HandleControlQuickAccessMsgBox(BCommand(27, BCommand::ClassIpcControl)));
    EXPECT_FALSE(handler.HandleControlQuickAccessMsgBox(BCommand(26, BCommand::ClassSession)));
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(QuickAccessMessageBoxCommandHandlerTest, AQuestionWithoutAReadableConfigIsRefused)
{
    BCommand question = Question(0);
    // Three bytes replace the valid configuration while the request number and the asker's type
    // stay, so the refusal can still be addressed. It goes out at once, with no box.
    question.SetParam(2, "\x11\x05\x01", 3);
    ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(question));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Answers(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 4}}));
}

// The handler holds each box until it reports, and no more than its bound of questions at once: a
// further one is refused at once; an answered one frees its place.
TEST_F(QuickAccessMessageBoxCommandHandlerTest, OpenQuestionsAreHeldAndBounded)
{
    std::weak_ptr<ShownBox> first;
    // This factory keeps only a weak reference to the first box, unlike the fixture's, so whether
    // that box lives depends on the handler alone.
    QuickAccessMessageBoxCommandHandler bounded(link, [] { return 0u; }, [&first] {
        auto box = std::make_shared<ShownBox>();
        if (first.expired())
            first = box;
        return box;
    });
    // The loop runs one time more than the bound; the last question is still taken as handled, but
    // answered with 2 at once.
    for (int i = 0; i <= QuickAccessMessageBoxCommandHandler::kMaxOpenQuestions; ++i)
        ASSERT_TRUE(bounded.HandleControlQuickAccessMsgBox(Question(0)));
    ASSERT_FALSE(first.expired()) << "the box went before it was answered";
    EXPECT_EQ(bounded.OpenQuestions(), QuickAccessMessageBoxCommandHandler::kMaxOpenQuestions);
    EXPECT_EQ(Answers(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 4}}));

    // The temporary from lock() keeps the box alive while its callback makes the handler release
    // it. It ends with the statement, so the next check sees the box gone.
    first.lock()->result(IMessageBox::DefaultButton, false);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(bounded.OpenQuestions(), QuickAccessMessageBoxCommandHandler::kMaxOpenQuestions - 1);
    ASSERT_TRUE(bounded.HandleControlQuickAccessMsgBox(Question(0)));
    EXPECT_EQ(bounded.OpenQuestions(), QuickAccessMessageBoxCommandHandler::kMaxOpenQuestions);
}

// A handler made with Create is registered with the GUI's link, which hands it the service's
// questions as it dispatches control commands.
TEST_F(QuickAccessMessageBoxCommandHandlerTest, ACreatedHandlerTakesTheLinksQuestions)
{
    rdtest::ScriptedGuiService service;
    // Account 5 is signed in and the question is for 6, so the handler answers 0 without needing a
    // box.
    const auto created = QuickAccessMessageBoxCommandHandler::Create(service.link, [] { return 5u; });
    service.Initialize();
    service.Deliver(Question(6));
    const std::vector<BCommand> answers =
        service.TakeSent(BCommand::ClassIpcControl, AskForConfirmationServer::ControlQuickAccessMsgBox);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetParamU32(3).value, 0u);
    EXPECT_EQ(answers[0].GetParamU32(BCommand::ParamAnsweredRequest).value, 812u);
    // On a real link the destination is a parameter of the sent command, where the fake link
    // records it as a mask beside the command.
    EXPECT_EQ(answers[0].GetParamU32(rdinterprocessbase::InterProcessBase::ParamDestination).value, 4u);

    rdinterprocessbase::IpcCommandTable table;
    // Registering twice into one table must leave a single entry for command 26, not a duplicate.
    created->GetCommandsToRegister(table);
    created->GetCommandsToRegister(table);
    EXPECT_EQ(table, (rdinterprocessbase::IpcCommandTable{{BCommand::ClassIpcControl, {{4, {26}}}}}));
}

} // namespace
} // namespace quickaccessmessageboxcommandhandlertest
