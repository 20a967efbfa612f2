// The receiving side of join requests: a request arrives in the server's packet, passes its checks
// in their order or is answered with a refusal, is asked about in a box that names the account the
// packet authenticates, and its answer travels in a message to the asker; an accepted
// remote-control join starts its connection. Bad input and floods end in a line and show nothing.
#include "gui/buddy/CInvitePartnerToSession.h"

#include "core/BCommand.h"
#include "core/GenericSessionIdentifier.h"
#include "core/LogRepeatLimiter.h"
#include "core/MeetingVersion.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeaconCommon.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListTree.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cinvitepartnertosessiontest {
namespace {

using rdgui::CInvitePartnerToSession;
using rdgui::JoinAnswer;
using rdgui::JoinAnswerMessage;
using rdgui::JoinRequest;
using rdgui::PartnerPacket;
using rdhelper::BCommand;
using rdshared::IMessageBox;
namespace Keys = rdshared::UserSettingsKeys;

// Accounts, client IDs and the own ID all differ, so a value taken from the wrong field shows up
// in a comparison. Only kContactAccount is put into the contacts list; kStrangerAccount stays out
// of it.
constexpr uint32_t kOwnAccount = 4100;
constexpr uint32_t kOwnId = 555000111;
constexpr uint32_t kContactAccount = 4200;
constexpr uint32_t kStrangerAccount = 4300;
constexpr uint32_t kAskerClient = 777000222;
constexpr const char* kContactPicture = "https://pictures.example.org/bob.png";

// Runs the receiving side without a network or a session. Each way out of the class, such as
// sending, connecting, joining or inviting, is a link that the fixture replaces by one that
// records the call. The tests deliver packets, press buttons of the recorded boxes and compare
// what was recorded.
class JoinRequestTest : public testing::Test {
protected:
    JoinRequestTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        // The own ID is stored as a signed number. Answers() later expects it, unsigned again, in
        // each message as the sender of the answer.
        Set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kOwnId));
        rdgui::ListRootInstance.Set(root);
        root->SetLoggedInAccount(kOwnAccount, 0, 0, L"me@example.org");
        rdtest::AddContact(*root, 1, kContactAccount, L"Bob Contact");
        const auto contact = root->FindContact(kContactAccount);
        // Login and picture belong to the contact in the list. The box must show these and not the
        // ones the request brings along.
        contact->SetBuddyLogin(L"bob@example.org");
        contact->SetPictureURL(kContactPicture);

        CInvitePartnerToSession::Links links;
        // The lambdas hold this fixture, and the class keeps the links in static state. They must
        // therefore be replaced before the fixture is gone.
        links.videoChatRunning = [this] { return chatRunning; };
        links.inviteToVideoChat = [this](uint32_t asker) {
            invited.push_back(asker);
            // All recording links also write into this one list, since separate vectors could not
            // tell whether the answer or the action came first.
            order.push_back("invite");
        };
        links.connect = [this](const std::shared_ptr<rdshared::CConnectParam>& params,
                               const std::shared_ptr<rdshared::CGUIStateBeaconCommon>& beacon) {
            connects.push_back({params, beacon});
            order.push_back("connect");
            return true;
        };
        links.joinMeeting = [this](const rdhelper::MeetingIdentifier& meeting) {
            joined.push_back(meeting.ToString());
            order.push_back("join");
            return true;
        };
        links.send = [this](BCommand& command) {
            // Keeps a copy, because the command is only lent for the call and the tests read it
            // afterwards.
            sent.push_back(command);
            order.push_back("answer");
        };
        CInvitePartnerToSession::SetLinks(links);
    }
    ~JoinRequestTest() override
    {
        // Open questions are static and would count against the limit of the next test. They are
        // closed while the links, views, list root and settings are still in place.
        CInvitePartnerToSession::CloseQuestions();
        // The defaults replace lambdas that point into this object.
        CInvitePartnerToSession::SetLinks(CInvitePartnerToSession::Links::Defaults());
        rdgui::ListRootInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }

    // A meeting request whose own names, account and picture lie.
    static JoinRequest Request(uint32_t requestId = 31, uint32_t kind = JoinRequest::kKindMeeting)
    {
        // By default the request passes every check: its asker is the client Deliver names, its
        // version flags are this program's own, and it sets a time-out of 30 seconds. A test
        // changes only the field it is about.
        JoinRequest request;
        request.requestId = requestId;
        request.kind = kind;
        request.loginName = L"admin@example.org";
        request.displayName = L"Your Administrator";
        request.accountId = kOwnAccount;
        request.pictureUrl = "https://forged.example.org/admin.png";
        request.meetingNumber = 40000001;
        request.meetingIdText = L"m40-000-001";
        request.askerId = kAskerClient;
        request.compatibility = rdhelper::kOwnMeetingVersionFlags;
        request.timeoutSeconds = 30;
        return request;
    }

    // The client and account of the packet stand for what the server vouches for, apart from what
    // the request says about itself. Tests give a different account or client here to make the two
    // disagree.
    static void Deliver(const JoinRequest& request, uint32_t account = kContactAccount, uint32_t client = kAskerClient)
    {
        CInvitePartnerToSession::ReceivedPartnerPacket(PartnerPacket::Wrap(client, account, request.ToCommand()));
    }

    // The answers sent so far, each checked for the message that carries it.
    std::vector<JoinAnswer> Answers() const
    {
        // Each call checks all recorded messages again, so a test that reads the answers also
        // verifies their sender and receiver. A message without a readable answer is a failure and
        // is left out of the result.
        std::vector<JoinAnswer> answers;
        for (const BCommand& message : sent) {
            EXPECT_EQ(message.GetParamU32(JoinAnswerMessage::kParamOwnId).value, kOwnId);
            EXPECT_EQ(message.GetParamU32(JoinAnswerMessage::kParamAskerId).value, kAskerClient);
            if (const auto answer = JoinAnswerMessage::Unwrap(message))
                answers.push_back(*answer);
            else
                ADD_FAILURE() << "a message without an answer";
        }
        return answers;
    }

    std::vector<uint32_t> Codes() const
    {
        std::vector<uint32_t> codes;
        for (const JoinAnswer& answer : Answers())
            codes.push_back(answer.code);
        return codes;
    }

    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }
    // A mark is the number of lines logged so far. LoggedSince cuts off that many, so a loop can
    // count the lines of one pass although the log keeps growing.
    std::size_t Mark() const { return log.Lines().size(); }
    int LoggedSince(std::size_t mark, const std::string& text) const
    {
        std::vector<std::string> lines = log.Lines();
        // The bound by the size keeps the erase within the vector, even for a mark beyond its end.
        lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(std::min(mark, lines.size())));
        return rdtest::CountContaining(lines, text);
    }

    // Presses a button of the shown box as the user or its timer would.
    void Press(std::size_t box, int button) { views->boxes.at(box).callbacks.at(button)(); }

    struct Connect {
        std::shared_ptr<rdshared::CConnectParam> params;
        std::shared_ptr<rdshared::CGUIStateBeaconCommon> beacon;
    };

    // Declared first, so the capture is there before the other members are built and is the last
    // of them to go.
    rdtest::LogCapture log{0};
    rdtest::ScopedDialogViews views;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    // The link reads this at the time it is asked, so a test can start or end the chat between two
    // requests.
    bool chatRunning = false;
    std::vector<uint32_t> invited;
    std::vector<Connect> connects;
    std::vector<std::wstring> joined;
    std::vector<BCommand> sent;
    std::vector<std::string> order;
};

TEST_F(JoinRequestTest, TheBoxNamesTheAccountTheServerAuthenticates)
{
    Deliver(Request());
    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.title, L"Meeting request from Bob Contact");
    EXPECT_EQ(box.message, L"Bob Contact (bob@example.org) asks you to join a meeting. Join?");
    EXPECT_EQ(box.accountId, kContactAccount);
    EXPECT_EQ(box.imageURL, kContactPicture);
    EXPECT_EQ(box.icon, CInvitePartnerToSession::kAccountPictureIcon);
    // Button 0 is the default button that accepts, button 1 the alternate one that refuses.
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"Join"}, {1, L"Cancel"}}));
    EXPECT_EQ(box.buttonFlags, (std::map<int, int>{{0, 2}, {1, 2}}));
    // When the request's 30 seconds run out, the timer presses the refusing button, so an
    // unattended computer does not join.
    EXPECT_EQ(box.timer, std::make_pair(30u, int(IMessageBox::AlternateButton)));
    EXPECT_EQ(box.focus, int(IMessageBox::NoButton));
    EXPECT_TRUE(box.blockedForRemoteInput);
    EXPECT_EQ(views->made.back().lock()->GetCategory(), CInvitePartnerToSession::kBoxCategory);
    EXPECT_EQ(views->made.back().lock()->GetId(), 31u);
    // Showing the question sends nothing. An answer goes out only when a button is pressed.
    EXPECT_TRUE(sent.empty());

    // An account the contacts list does not hold, and a request that came without the server's
    // packet, are both shown as unknown, whatever the request calls itself.
    Deliver(Request(32), kStrangerAccount);
    // This way in bypasses the packet, so there is no authenticated account or client and the box
    // falls back to account 0.
    CInvitePartnerToSession::ReceivedPelloquinParticipantRequest(Request(33).ToCommand());
    ASSERT_EQ(views->boxes.size(), 3u);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(views->boxes[i].title, L"Meeting request from unknown") << i;
        EXPECT_EQ(views->boxes[i].message, L"unknown (unknown) asks you to join a meeting. Join?") << i;
        EXPECT_EQ(views->boxes[i].imageURL, std::string()) << i;
    }
    // A stranger's account still reaches the box, as the packet vouches for it. Only its name is
    // unknown, because no contact supplies one.
    EXPECT_EQ(views->boxes[1].accountId, kStrangerAccount);
    EXPECT_EQ(views->boxes[2].accountId, 0u);
    // The display name in the request is "Your Administrator", and it may not appear in a box of a
    // contact, a stranger or an unknown sender.
    for (const rdtest::ShownBox& shown : views->boxes)
        EXPECT_EQ(shown.message.find(L"Administrator"), std::wstring::npos);
}

TEST_F(JoinRequestTest, OnlyContactsMayAskWhenTheUserSaysSo)
{
    // With this setting a request from outside the contacts is dropped, not refused: no box is
    // shown and no answer is sent. A request without a packet counts as account 0 and is dropped
    // as well.
    Set(Keys::Buddy_OnlyPartnersSeeMeAndSendMessages, true);
    Deliver(Request(31), kStrangerAccount);
    CInvitePartnerToSession::ReceivedPelloquinParticipantRequest(Request(32).ToCommand());
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Logged("the request of account 4300, which is no contact, is dropped"), 1);
    EXPECT_EQ(Logged("the request of account 0, which is no contact, is dropped"), 1);

    Deliver(Request(33));
    EXPECT_EQ(views->boxes.size(), 1u);
}

// Every test is made and logged; the answer is the first refusal of incompatible, busy and not
// allowed.
TEST_F(JoinRequestTest, RefusalsComeInTheirOrderWithAllTheirLines)
{
    // An empty code means that no refusal applies and the box is shown.
    struct Case {
        bool incompatible, busy, denied;
        std::optional<uint32_t> code;
    };
    // The first row meets all three conditions and is answered as incompatible. Without the
    // version conflict the second is busy, and with the access right alone the third is not
    // allowed.
    const Case cases[] = {
        {true, true, true, JoinAnswer::kIncompatible}, {false, true, true, JoinAnswer::kBusy},
        {false, false, true, JoinAnswer::kNotAllowed}, {true, false, false, JoinAnswer::kIncompatible},
        {false, false, false, std::nullopt},
    };
    uint32_t requestId = 100;
    for (const Case& c : cases) {
        // The mark and the two clears separate the passes, while the request ID goes up so that no
        // request counts as a repeat of one still open.
        const std::size_t mark = Mark();
        sent.clear();
        views->boxes.clear();
        chatRunning = c.busy;
        // Of the control types used here, 3 refuses joining and 0 permits it.
        Set(Keys::AccessControl_Meeting_AC_AccessControlType, int32_t(c.denied ? 3 : 0));
        // This kind is refused as busy while a chat runs. The plain video-chat kind would not be:
        // it leads to a question whether to invite the asker.
        JoinRequest request = Request(++requestId, JoinRequest::kKindVideoChatRunning);
        request.compatibility = c.incompatible ? 0 : rdhelper::kOwnMeetingVersionFlags;
        Deliver(request);
        const auto count = [&](const char* text) { return LoggedSince(mark, text); };
        // The lines follow the conditions and not the answer. In the first row all three appear,
        // though only the first decides what is sent.
        EXPECT_EQ(count("joining a meeting is not possible because of incompatible meeting versions"), int(c.incompatible));
        EXPECT_EQ(count("joining a video chat is not possible because there is already one running"), int(c.busy));
        EXPECT_EQ(count("joining a meeting is not allowed because of access control restrictions"), int(c.denied));
        if (c.code) {
            EXPECT_EQ(Codes(), std::vector<uint32_t>{*c.code}) << requestId;
            // A refusal carries no text, while an acceptance brings a GUID in this field.
            EXPECT_EQ(Answers()[0].text, L"");
            EXPECT_TRUE(views->boxes.empty());
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(views->boxes.size(), 1u);
        }
    }

    // A custom meeting access control decides by its value for joining.
    chatRunning = false;
    // Type 2 leaves the decision to the custom value set in the loop: 1 refuses the join, 0 lets
    // the question appear.
    Set(Keys::AccessControl_Meeting_AC_AccessControlType, int32_t(2));
    for (const int32_t join : {1, 0}) {
        sent.clear();
        views->boxes.clear();
        Set(Keys::AccessControl_Meeting_AC_Custom_JoinAMeetingAccess, join);
        Deliver(Request(++requestId));
        EXPECT_EQ(Codes(), join ? std::vector<uint32_t>{JoinAnswer::kNotAllowed} : std::vector<uint32_t>{}) << join;
        EXPECT_EQ(views->boxes.size(), join ? 0u : 1u) << join;
    }

    // A remote-control join asks only the outgoing-connection right.
    sent.clear();
    Set(Keys::AccessControl_AC_AllowOutgoingConnections, false);
    JoinRequest control = Request(200);
    control.remoteControlId = 987654321;
    // Version flags of 0 would make a meeting incompatible. The answer here is still "not
    // allowed", so the version is not tested for remote control.
    control.compatibility = 0;
    Deliver(control);
    EXPECT_EQ(Codes(), std::vector<uint32_t>{JoinAnswer::kNotAllowed});
    EXPECT_EQ(Logged("joining the remote control is not allowed because of access control restrictions"), 1);
}

TEST_F(JoinRequestTest, TheAnswerTravelsInAMessageToTheAsker)
{
    // Three open questions cover the three ways to an answer: accepted by the user, declined by
    // the user and ended by the count-down.
    Deliver(Request(31));
    Deliver(Request(32));
    Deliver(Request(33));
    Press(0, IMessageBox::DefaultButton);
    Press(1, IMessageBox::AlternateButton);
    // The count-down presses the decline button; a later press of the user counts no more.
    Press(2, views->boxes[2].timer->second);
    // The count-down has already answered this question, so accepting it now must not send a
    // fourth message or join the meeting.
    Press(2, IMessageBox::DefaultButton);

    ASSERT_EQ(sent.size(), 3u);
    const BCommand& message = sent[0];
    EXPECT_EQ(message.GetType(), JoinAnswerMessage::kType);
    EXPECT_EQ(message.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassAccount);
    EXPECT_EQ(message.GetParamU32(JoinAnswerMessage::kParamSubType).value, 16u);
    // The length is checked along with the value, so that the zero is known to stand in the
    // message as four bytes.
    EXPECT_EQ(message.GetParamU32(JoinAnswerMessage::kParamReserved).length, 4u);
    EXPECT_EQ(message.GetParamU32(JoinAnswerMessage::kParamReserved).value, 0u);
    BCommand answer;
    const rdhelper::ByteArrayTuple bytes = message.GetParam(JoinAnswerMessage::kParamAnswer);
    // The answer is a command packed as bytes inside the message. Reading it must use up exactly
    // the whole length, with nothing left over.
    ASSERT_EQ(answer.TryDeserialize(bytes.data.get(), int32_t(bytes.length)), int32_t(bytes.length));
    EXPECT_EQ(answer.GetType(), JoinAnswer::kType);

    const std::vector<JoinAnswer> answers = Answers();
    EXPECT_EQ(answers[0].requestId, 31u);
    EXPECT_EQ(answers[0].code, JoinAnswer::kAccepted);
    // A new GUID in braces.
    ASSERT_EQ(answers[0].text.size(), 38u);
    // The 32 digits and 4 hyphens of a GUID and the two braces make the 38 characters checked
    // above.
    EXPECT_EQ(answers[0].text.front(), L'{');
    EXPECT_EQ(answers[0].text.back(), L'}');
    EXPECT_EQ(answers[1].requestId, 32u);
    EXPECT_EQ(answers[1].code, JoinAnswer::kDeclined);
    EXPECT_EQ(answers[1].text, L"");
    EXPECT_EQ(answers[2].requestId, 33u);
    EXPECT_EQ(answers[2].code, JoinAnswer::kDeclined);
    EXPECT_EQ(Logged("Answered messagebox with Yes for meetingID 40000001"), 1);
    // One of the two is the user's refusal, the other that of the count-down. The late press adds
    // no line.
    EXPECT_EQ(Logged("Answered messagebox with No for meetingID 40000001"), 2);
    // The acceptance joins the meeting the invitation names, once it has answered; the refusals
    // join nothing.
    EXPECT_TRUE(connects.empty());
    EXPECT_EQ(joined, std::vector<std::wstring>{L"m40-000-001"});
    // The answer leaves before the meeting is joined. The two refusals follow with an answer
    // alone.
    EXPECT_EQ(order, (std::vector<std::string>{"answer", "join", "answer", "answer"}));
    EXPECT_EQ(CInvitePartnerToSession::OpenQuestionCount(), 0u);
}

TEST_F(JoinRequestTest, AnAcceptanceJoinsOnlyAMeetingTheInvitationNames)
{
    // Without a meeting number, and for a video chat, which its own session brings the user into.
    JoinRequest request = Request(51);
    // A meeting number of 0 means that the invitation names no meeting, even though its text form
    // is still filled in.
    request.meetingNumber = 0;
    Deliver(request);
    Deliver(Request(52, JoinRequest::kKindVideoChat));
    ASSERT_EQ(views->boxes.size(), 2u);
    Press(0, IMessageBox::DefaultButton);
    Press(1, IMessageBox::DefaultButton);
    // Both are answered as accepted. No chat is running here, so the video chat does not turn into
    // a counter-invitation.
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{JoinAnswer::kAccepted, JoinAnswer::kAccepted}));
    EXPECT_TRUE(joined.empty());
    // Only the meeting request leaves this line. For the video chat, having no meeting to join is
    // normal.
    EXPECT_EQ(Logged("the accepted invitation names no meeting to join"), 1);
}

TEST_F(JoinRequestTest, AnAcceptedRemoteControlJoinAnswersThenConnectsToTheShownTarget)
{
    JoinRequest request = Request(41);
    // The remote-control ID alone turns the request into a remote-control join. Its kind stays
    // "meeting", yet title, message and outcome change.
    request.remoteControlId = 987654321;
    request.connectText = L"connect text";
    request.connectNumber = 6061;
    request.secondConnectText = L"second text";
    Deliver(request);
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].title, L"Remote control request from Bob Contact");
    // The ID of the target stands in the question, so the user sees which partner an acceptance
    // connects to. The same ID must arrive in PartnerText below.
    EXPECT_EQ(views->boxes[0].message, L"Bob Contact (bob@example.org) asks you to join a remote-control session. "
                                       L"Join?\n\nJoining connects this computer to the partner with the ID 987654321.");
    Press(0, IMessageBox::DefaultButton);

    // The request still has the meeting number 40000001, but no "join" appears: the remote-control
    // join takes its place.
    EXPECT_EQ(order, (std::vector<std::string>{"answer", "connect"}));
    EXPECT_EQ(Codes(), std::vector<uint32_t>{JoinAnswer::kAccepted});
    ASSERT_EQ(connects.size(), 1u);
    // The request's texts and number are handed on to the connection, and its asker travels along
    // in ConnectFinishedValue25. The values all differ, so a swap of two fields would show.
    const rdshared::CConnectParam& params = *connects[0].params;
    EXPECT_EQ(params.PartnerText, L"987654321");
    EXPECT_EQ(params.GetConnectionMode(), rdshared::CConnectParam::ModeRemoteControl);
    EXPECT_EQ(params.ThirdText, L"connect text");
    EXPECT_EQ(params.ConnectionValue, 6061u);
    EXPECT_EQ(params.OutgoingLogin.SecondChallengeText, L"second text");
    EXPECT_EQ(params.ConnectFinishedValue25, kAskerClient);
    EXPECT_TRUE(params.MeetingFlag);
    EXPECT_EQ(connects[0].beacon->GetKind(), CInvitePartnerToSession::kBeaconKind);
    EXPECT_EQ(connects[0].beacon->GetDetail(),
              rdclientbase::CGUIStateBeacon::GetSBPConnectingDetail(rdshared::CConnectParam::ModeRemoteControl));
    // The recorded pointer keeps the beacon alive, and it is still active after the connection has
    // been handed over.
    EXPECT_TRUE(connects[0].beacon->IsActive());
}

TEST_F(JoinRequestTest, AWithdrawalClosesOnlyTheAskersOwnBox)
{
    // Both requests carry the ID 51, but from different clients. Two boxes appear, so the ID alone
    // does not identify a question.
    Deliver(Request(51), kContactAccount, kAskerClient);
    JoinRequest other = Request(51);
    other.askerId = kAskerClient + 1;
    Deliver(other, kStrangerAccount, kAskerClient + 1);
    ASSERT_EQ(views->boxes.size(), 2u);

    // The withdrawal fills in only the request ID and the kind. Whose question it ends follows
    // from the client the packet names.
    JoinRequest withdrawal;
    withdrawal.requestId = 51;
    withdrawal.kind = JoinRequest::kKindWithdrawal;
    // A third client knows the right ID but owns no such question, so no box is closed.
    Deliver(withdrawal, kStrangerAccount, kAskerClient + 2);
    EXPECT_EQ(views->closedBoxes, 0);
    Deliver(withdrawal, kContactAccount, kAskerClient);
    EXPECT_EQ(views->closedBoxes, 1);
    const auto first = views->made[0].lock();
    // The view may already be released after closing, in which case the weak pointer is empty.
    // Both states count as closed.
    EXPECT_TRUE(!first || !first->IsShown());
    ASSERT_FALSE(views->made[1].expired());
    EXPECT_TRUE(views->made[1].lock()->IsShown());
    // Once more: the box is gone, nothing happens.
    Deliver(withdrawal, kContactAccount, kAskerClient);
    EXPECT_EQ(views->closedBoxes, 1);
    // A withdrawn question is not answered, as the asker has ended it. The other client's question
    // stays open and is the one counted below.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(CInvitePartnerToSession::OpenQuestionCount(), 1u);
}

// The answer goes to the client a request names as its asker: a client the server names must name
// itself there, or the user would answer one account while another is answered, invited into the
// video chat or joined with the remote-control session's connect texts. A request that came without
// the server's packet has no sender to hold it to.
TEST_F(JoinRequestTest, ARequestNamingAnotherClientAsItsAskerIsDropped)
{
    constexpr uint32_t kVictim = kAskerClient + 5;
    JoinRequest meeting = Request(71);
    meeting.askerId = kVictim;
    // This request would be refused for its version. It shows that the asker is compared before
    // any refusal is sent, or the answer would go to the other client.
    JoinRequest refused = Request(72);
    refused.askerId = kVictim;
    refused.compatibility = 0;
    JoinRequest video = Request(73, JoinRequest::kKindVideoChat);
    video.askerId = kVictim;
    JoinRequest control = Request(74);
    control.askerId = kVictim;
    control.remoteControlId = 987654321;
    // With a chat running, accepting a video request invites the asker, so a wrong asker here
    // would bring another client into the chat.
    chatRunning = true;
    for (const JoinRequest& request : {meeting, refused, video, control})
        Deliver(request);
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_TRUE(sent.empty());
    // All four end in the same line, whichever kind they are: kVictim is kAskerClient plus 5, thus
    // 777000227.
    EXPECT_EQ(Logged("the request of client 777000222 names client 777000227 as its asker and is dropped"), 4);

    // The sender naming itself is asked about; its acceptance invites it, never another client.
    video.askerId = kAskerClient;
    Deliver(video);
    ASSERT_EQ(views->boxes.size(), 1u);
    Press(0, IMessageBox::DefaultButton);
    EXPECT_EQ(invited, std::vector<uint32_t>{kAskerClient});
    EXPECT_EQ(Codes(), std::vector<uint32_t>{JoinAnswer::kCounterInvited});
    sent.clear();
    // No server packet names a client here, so there is nothing to compare the asker with and the
    // question is shown.
    CInvitePartnerToSession::ReceivedPelloquinParticipantRequest(Request(75).ToCommand());
    EXPECT_EQ(views->boxes.size(), 2u);
}

TEST_F(JoinRequestTest, VideoChatsAskWithTheirOwnTextsAndButtons)
{
    // The setting gives the check button of the call its first state.
    Set(Keys::VC_ShareVideo, true);
    Deliver(Request(61, JoinRequest::kKindVideoChat));
    JoinRequest counter = Request(62, JoinRequest::kKindVideoChat);
    counter.counterInvitation = true;
    Deliver(counter);
    // The texts are chosen when the request arrives. The first two came before the chat was
    // running and ask about a call; the third asks whether to invite the caller.
    chatRunning = true;
    Deliver(Request(63, JoinRequest::kKindVideoChat));
    ASSERT_EQ(views->boxes.size(), 3u);

    EXPECT_EQ(views->boxes[0].title, L"Video call");
    EXPECT_EQ(views->boxes[0].message, L"Bob Contact calls you. Answer the video call?");
    EXPECT_EQ(views->boxes[0].buttons, (std::map<int, std::wstring>{{0, L"Accept"}, {1, L"Cancel"}}));
    EXPECT_EQ(views->boxes[0].checkTitle, L"Share my video.");
    EXPECT_TRUE(views->made[0].lock()->GetAdditionalCheckButtonState());
    EXPECT_EQ(views->boxes[1].message, L"Bob Contact invites you to a video call as well. Join it?");
    EXPECT_EQ(views->boxes[2].message, L"Invite Bob Contact to the video call?");
    EXPECT_EQ(views->boxes[2].buttons, (std::map<int, std::wstring>{{0, L"Allow"}, {1, L"Decline"}}));

    // With a chat running, accepting invites the asker into it instead.
    Press(2, IMessageBox::DefaultButton);
    // The answer says "counter-invited" in place of "accepted" and goes out before the invitation
    // that it announces.
    EXPECT_EQ(order, (std::vector<std::string>{"answer", "invite"}));
    EXPECT_EQ(Codes(), std::vector<uint32_t>{JoinAnswer::kCounterInvited});
    EXPECT_EQ(Answers()[0].text.size(), 38u);
    EXPECT_EQ(invited, std::vector<uint32_t>{kAskerClient});
}

TEST_F(JoinRequestTest, TheCountDownComesFromTheRequestOrTheSettingWithinItsBounds)
{
    // The setting counts only if the request names no time: nothing gives 45, 60 stays 60, 0 is
    // raised to 10, and 4000000000, too large for a signed 32-bit number, is cut to 300.
    Set(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, int32_t(45));
    const std::pair<std::optional<uint32_t>, uint32_t> cases[] = {
        {std::nullopt, 45}, {60, 60}, {0, 10}, {4000000000u, 300}};
    uint32_t requestId = 70;
    for (const auto& [timeout, seconds] : cases) {
        JoinRequest request = Request(++requestId);
        request.timeoutSeconds = timeout;
        Deliver(request);
        ASSERT_TRUE(views->boxes.back().timer);
        EXPECT_EQ(views->boxes.back().timer->first, seconds) << requestId;
    }
}

TEST_F(JoinRequestTest, BadRequestsEndInTheirLineAndShowNothing)
{
    // The three parameters a request cannot go without, but one.
    const auto without = [](uint8_t param) {
        // The command is put together by hand, because a request made from the structure would
        // contain the parameter that has to be absent.
        BCommand command(JoinRequest::kType, BCommand::ClassAccount);
        for (const uint8_t id : {JoinRequest::kParamRequestId, JoinRequest::kParamKind, JoinRequest::kParamAskerId})
            if (id != param)
                command.SetParamU32(id, id == JoinRequest::kParamKind ? JoinRequest::kKindMeeting : 31);
        // The version flags fit, so that a request ends because of the absent parameter and not as
        // incompatible.
        command.SetParamU32(JoinRequest::kParamCompatibility, rdhelper::kOwnMeetingVersionFlags);
        return command;
    };
    struct Case {
        BCommand command;
        std::string line;
    };
    // A request with this marker is dropped without a box or an answer. The empty text in its case
    // means that no line is looked for.
    JoinRequest ignored = Request();
    ignored.ignoreMarker = L"x";
    JoinRequest elsewhere = Request();
    // The request names account 4101 as its receiver while 4100 is logged in here, so it is meant
    // for someone else.
    elsewhere.receiverAccountId = kOwnAccount + 1;
    const Case cases[] = {
        {without(JoinRequest::kParamRequestId), "a join request without parameter 1 is dropped"},
        {without(JoinRequest::kParamKind), "a join request without parameter 18 is dropped"},
        {without(JoinRequest::kParamAskerId), "a join request without parameter 6 is dropped"},
        {ignored.ToCommand(), ""},
        {elsewhere.ToCommand(), "Join request was not displayed because the receiver was not verified."},
    };
    for (const Case& c : cases) {
        const std::size_t mark = Mark();
        CInvitePartnerToSession::ReceivedPartnerPacket(PartnerPacket::Wrap(kAskerClient, kContactAccount, c.command));
        if (!c.line.empty())
            EXPECT_EQ(LoggedSince(mark, c.line), 1) << c.line;
    }
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_TRUE(sent.empty());

    // Packets that carry anything but a join command, or nothing readable, are dropped; an
    // answer to no request of ours ends in the asking side's line.
    BCommand masterMessage(JoinAnswerMessage::kType, BCommand::ClassAccount);
    // The type is that of an answer message, but its sub-type is 1 and not the 16 that answers
    // carry. It is dropped by its type, 31.
    masterMessage.SetParamU32(JoinAnswerMessage::kParamSubType, 1);
    CInvitePartnerToSession::ReceivedPartnerPacket(PartnerPacket::Wrap(kAskerClient, kContactAccount, masterMessage));
    EXPECT_EQ(Logged("ReceivedPartnerPacket: a command of type 31 from client 777000222 is dropped"), 1);
    BCommand broken = PartnerPacket::Wrap(kAskerClient, kContactAccount, Request().ToCommand());
    const rdhelper::ByteArrayTuple whole = broken.GetParam(PartnerPacket::kParamCommand);
    // The packet itself stays whole and only the command inside loses its last three bytes, so
    // reading fails at the inner command.
    broken.SetParam(PartnerPacket::kParamCommand, whole.data.get(), int32_t(whole.length - 3));
    CInvitePartnerToSession::ReceivedPartnerPacket(broken);
    EXPECT_EQ(Logged("ReceivedPartnerPacket: a packet that does not read is dropped"), 1);
    // An answer uses the same way in as a request and is passed to the asking side, which has no
    // open request 99.
    CInvitePartnerToSession::ReceivedPartnerPacket(PartnerPacket::Wrap(
        kAskerClient, kContactAccount, JoinAnswerMessage::Wrap({99, JoinAnswer::kAccepted, L"{x}"}, 1, kOwnId)));
    EXPECT_EQ(Logged("Received unknown requestID 99"), 1);
    EXPECT_TRUE(views->boxes.empty());

    // The request for this account itself is shown, and a kind this program does not know asks
    // as a meeting does.
    elsewhere.receiverAccountId = kOwnAccount;
    Deliver(elsewhere);
    Deliver(Request(90, 3));
    ASSERT_EQ(views->boxes.size(), 2u);
    EXPECT_EQ(views->boxes[1].title, L"Meeting request from Bob Contact");
}

TEST_F(JoinRequestTest, AtMostEightQuestionsAreOpenAndFurtherOnesAreAnsweredBusy)
{
    // Fills every place with requests 1 to 8. The repeat of request 1 afterwards gets neither a
    // second box nor a busy answer.
    for (uint32_t id = 1; id <= CInvitePartnerToSession::kMaxOpenQuestions; ++id)
        Deliver(Request(id));
    // A repeat of an open request shows no second box.
    Deliver(Request(1));
    EXPECT_EQ(views->boxes.size(), CInvitePartnerToSession::kMaxOpenQuestions);
    EXPECT_TRUE(sent.empty());

    // All 30 further requests are answered, though none is shown. The log is held to the limit of
    // one window, so a flood cannot fill it.
    for (uint32_t id = 100; id < 130; ++id)
        Deliver(Request(id));
    EXPECT_EQ(views->boxes.size(), CInvitePartnerToSession::kMaxOpenQuestions);
    EXPECT_EQ(Codes(), std::vector<uint32_t>(30, JoinAnswer::kBusy));
    const int lines = Logged("join questions are open, the request of client 777000222 is answered busy");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // An answered question frees its place.
    Press(0, IMessageBox::AlternateButton);
    Deliver(Request(200));
    // The list keeps each box ever shown, so the ninth is the one for request 200, which took the
    // place freed by the press.
    EXPECT_EQ(views->boxes.size(), CInvitePartnerToSession::kMaxOpenQuestions + 1);
}

} // namespace
} // namespace cinvitepartnertosessiontest
