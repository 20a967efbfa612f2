// The change of direction of a controlling session and the presenter hand-over: the request and its
// answers, the partner's own request taken up only with the rights or the user's yes, the checks
// of the user's request, and the presenter-switch answer for each kind of presenter change.
#include "gui/client/CClient.h"

#include "support/ControllingSessionFixture.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "settings/UserSettingsKeys.h"
#include "data/DataTransceiverManagerGUI.h"
#include "support/FakeControlPanel.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "gui/widgets/RDWidgetType.h"
#include "ui/widgets/CRDWidgetSessionList.h"

#include <gtest/gtest.h>

namespace cclientdirectionchangetest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::CClient;
using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using rdshared::IMessageBox;

constexpr uint32_t kSessionId = 9981;
constexpr uint32_t kPartnerClient = 4711;
// The three participants share the session id and differ only in the second number, so a mix-up
// between them shows in the target of an answer.
const ParticipantIdentifier kPartnerId{kSessionId, 6170};
const ParticipantIdentifier kOwnId{kSessionId, 6171};
const ParticipantIdentifier kThirdId{kSessionId, 6172};

// An empty optional leaves the parameter out of the command, which is not the same as sending 0.
// The refusal tests need both forms.
std::shared_ptr<BCommand> DirectionChange(std::optional<uint32_t> consent, std::optional<uint32_t> reason = {})
{
    auto command = std::make_shared<BCommand>(CClient::kTypeDirectionChange, BCommand::ClassSession);
    command->SetParticipantId(kPartnerId);
    if (consent)
        command->SetParamU32(CClient::kParamDirectionConsent, *consent);
    if (reason)
        command->SetParamU32(CClient::kParamDirectionRefusalReason, *reason);
    command->SetParamU8(CClient::kParamDirectionMarker, 1);
    return command;
}

class ClientDirectionChangeTest : public rdtest::ControllingSessionFixture {
protected:
    ClientDirectionChangeTest() : ControllingSessionFixture(kSessionId, kPartnerId, 25)
    {
        // The history is one object for the whole process, so it starts afresh for each test. The
        // entry recorded next is required: HistoryFlipped reads the partner's entry without
        // checking that there is one.
        rdgui::CConnectionHistoryManager::Reset();
        rdgui::CConnectionHistoryManager::GetInstance()->RecordConnection(kPartnerClient, kPartnerClient, false, 0, L"", L"", L"");
    }
    ~ClientDirectionChangeTest() override { rdgui::CConnectionHistoryManager::Reset(); }

    // A remote-control session unless told; acceptIncoming lets the partner view this desktop and
    // change sides.
    void Start(bool acceptIncoming, uint32_t partnerMajor = 15, uint32_t origin = 0,
               std::shared_ptr<rdshared::CParticipantManager> participants = {},
               uint32_t mode = CConnectParam::ModeRemoteControl)
    {
        // Set before the session starts, so that the session's own access rights are worked out
        // with this value.
        settings->SetValue(rdclientbase::ClientSettingsKeys::kSecurity_AcceptIncoming, acceptIncoming, true,
                           rdhelper::ChangedByUser);
        auto parameters = std::make_shared<CConnectParam>();
        parameters->SetConnectionMode(mode);
        parameters->PartnerID = kPartnerClient;
        parameters->PartnerMajorVersion = int32_t(partnerMajor);
        parameters->OriginMarker = origin;
        parameters->ParticipantManager = participants;
        StartSession(parameters, RCAccessControl(RCAccessControl::FullAccess));
        // The partner's rights arrive as a command, the way a real partner announces them, and
        // grant everything. What a test then sees refused is due to this side's rights or to the
        // user.
        auto partnerRecord = std::make_shared<BCommand>(CClient::kTypeAccessControlSettings, BCommand::ClassSession);
        rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(
            RCAccessControl(RCAccessControl::FullAccess), *partnerRecord);
        client->Received_RDCommand(partnerRecord);
    }
    // Returns copies in the order of sending. The link's record keeps growing during a test, so
    // callers compare with an earlier count or expect the total so far.
    std::vector<BCommand> Sent(uint8_t commandClass, uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass &&
                sent.command.GetType() == type)
                found.push_back(sent.command);
        return found;
    }
    void ExpectTheRequestNeedsTheUsersYes(bool right);
    // The partner asks to change sides, and the user answers the box with the button.
    void AnswerThePartnersQuestion(IMessageBox::MessageBoxButton button)
    {
        // Boxes shown earlier are dropped, so the one counted below is the box of this question.
        views->boxes.clear();
        auto question = std::make_shared<BCommand>(CClient::kTypeAccessConfirmation, BCommand::ClassSession);
        // The command carries a subject and a sender but no answer parameter, which makes it a
        // question. The session list test sends the same type with an answer in it.
        question->SetParamU32(CClient::kParamAskSubject, RCAccessControl::ChangeSides);
        question->SetParticipantId(kPartnerId);
        client->Received_RDCommand(question);
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on without the user's answer.
        ASSERT_EQ(views->boxes.size(), 1u);
        // Calls the box's result callback directly, as pressing the button would.
        views->boxes[0].result(button, false);
    }
    std::vector<BCommand> SentDirectionChanges() const { return Sent(BCommand::ClassSession, CClient::kTypeDirectionChange); }
    std::shared_ptr<CPseudoSocket> Socket() const { return CPseudoSocket::Find(kSessionId); }
    bool HistoryFlipped() const
    {
        return rdgui::CConnectionHistoryManager::GetInstance()->GetEntry(kPartnerClient)->directionChanged;
    }
};

TEST_F(ClientDirectionChangeTest, TheUsersRequestAsksThePartnerAndHoldsTheSocketUntilTheAnswer)
{
    Start(false);
    // The first argument tells the user's own request from one made by the partner; only the
    // user's goes through the checks that can show a warning. The second names the participant to
    // ask.
    ASSERT_TRUE(client->StartDirectionChange(true, kPartnerId.ToUInt64()));
    const auto sent = SentDirectionChanges();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamU32(CClient::kParamDirectionConsent).value, 1u);
    EXPECT_EQ(sent[0].GetParamU8(CClient::kParamDirectionMarker).value, 1u);
    EXPECT_EQ(sent[0].GetParamUInt64(BCommand::ParamTargetParticipant).value, kPartnerId.ToUInt64());
    EXPECT_TRUE(client->IsDirectionChangePending());
    // The socket is held from the request until the answer. A refusal has to enable it again,
    // which the next test checks.
    EXPECT_FALSE(Socket()->IsEnabled());
    EXPECT_TRUE(views->boxes.empty());

    // The partner's consent turns the session around and records who started it.
    client->Received_RDCommand(DirectionChange(1));
    EXPECT_TRUE(client->IsDirectionChanged());
    EXPECT_TRUE(HistoryFlipped());
}

// Each refusal gives the socket back and leaves the session as it was; only the meeting
// restriction is told to the user.
TEST_F(ClientDirectionChangeTest, ARefusalReenablesTheSocketAndShowsOnlyAMeetingRestriction)
{
    struct Case {
        std::optional<uint32_t> consent;
        std::optional<uint32_t> reason;
        bool box;
    };
    // Consent counts only when it is exactly 1. The cases send 0 with and without a reason,
    // nothing at all, the value 7, and 0 with the meeting restriction; all five are refusals and
    // only the last opens a box.
    for (const Case& c : {Case{0, 0, false}, Case{{}, {}, false}, Case{0, {}, false}, Case{7, 0, false},
                          Case{0, CClient::kRefusalMeetingRestriction, true}}) {
        Start(false);
        views->boxes.clear();
        ASSERT_TRUE(client->StartDirectionChange(true, kPartnerId.ToUInt64()));
        client->Received_RDCommand(DirectionChange(c.consent, c.reason));
        EXPECT_FALSE(client->IsDirectionChanged());
        EXPECT_FALSE(client->IsDirectionChangePending());
        EXPECT_TRUE(Socket()->IsEnabled());
        EXPECT_FALSE(HistoryFlipped());
        // In the failure text 99 stands for a parameter that was left out.
        ASSERT_EQ(views->boxes.size(), c.box ? 1u : 0u) << c.consent.value_or(99) << "/" << c.reason.value_or(99);
        if (c.box) {
            EXPECT_EQ(views->boxes[0].title, L"IDS_PRESENTER_HANDOVER_CONFIRM");
            EXPECT_EQ(views->boxes[0].message, L"IDS_PRESENTER_HANDOVER_PARTNER_RESTRICTION_MEETING");
            EXPECT_EQ(views->boxes[0].buttons.at(0), L"IDS_OK");
            EXPECT_FALSE(views->boxes[0].modal);
        }
        // Every round uses the same session id. The session is dropped and a socket still
        // registered is closed, so the next Start does not pick up the used one.
        client.reset();
        if (const auto socket = Socket())
            socket->Close(true);
    }
}

// The partner never logged in to this computer: it may not turn the session around to view it
// unless the user said yes to its question, even where incoming partners may change sides (the
// record tells it to ask); a yes counts for one change.
void ClientDirectionChangeTest::ExpectTheRequestNeedsTheUsersYes(bool right)
{
    {
        Start(right);
        // Allowing incoming partners to change sides does not give this partner the plain right:
        // the session's record says "after confirmation", and "denied" where incoming connections
        // are off. Either way the request below has to fail until the user has agreed.
        EXPECT_EQ(client->GetAccessControl().getSwitchSides(),
                  right ? RCAccessControl::AfterConfirmation : RCAccessControl::Denied);
        rdtest::LogCapture log;
        // No request of this side is pending, so a command with consent 1 cannot be an answer. It
        // is taken as the partner's own request.
        client->Received_RDCommand(DirectionChange(1));
        EXPECT_FALSE(client->IsDirectionChanged());
        auto sent = SentDirectionChanges();
        ASSERT_EQ(sent.size(), 1u);
        // The refusal is sent back as a direction change command with consent 0, addressed to the
        // one who asked. The socket stays enabled, since nothing is waited for.
        EXPECT_EQ(sent[0].GetParamU32(CClient::kParamDirectionConsent).value, 0u);
        EXPECT_EQ(sent[0].GetParamUInt64(BCommand::ParamTargetParticipant).value, kPartnerId.ToUInt64());
        EXPECT_TRUE(Socket()->IsEnabled());
        EXPECT_FALSE(client->IsDirectionChangePending());
        EXPECT_FALSE(HistoryFlipped());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "direction change request is refused"), 1);

        // The partner's question, answered yes.
        ASSERT_NO_FATAL_FAILURE(AnswerThePartnersQuestion(IMessageBox::DefaultButton));
        // The same command as before, sent again. The only difference is the user's yes in
        // between, so that alone turns the refusal into a change.
        client->Received_RDCommand(DirectionChange(1));
        EXPECT_TRUE(client->IsDirectionChanged());
        sent = SentDirectionChanges();
        // The list covers the whole session: entry 0 is the earlier refusal with consent 0, entry
        // 1 the new answer with consent 1.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].GetParamU32(CClient::kParamDirectionConsent).value, 1u);
        EXPECT_FALSE(Socket()->IsEnabled());
        EXPECT_TRUE(HistoryFlipped());
    }
}

TEST_F(ClientDirectionChangeTest, ThePartnersRequestWithoutTheRightNeedsTheUsersYes)
{
    ExpectTheRequestNeedsTheUsersYes(false);
}

TEST_F(ClientDirectionChangeTest, ThePartnersRequestNeedsTheUsersYesEvenWithTheRightOfIncomingPartners)
{
    ExpectTheRequestNeedsTheUsersYes(true);
}

TEST_F(ClientDirectionChangeTest, AUserNoOrAnUnreadableRequestChangesNothing)
{
    Start(false);
    // The alternate button is the user's no. The request that follows is refused just like one
    // that was never asked about.
    ASSERT_NO_FATAL_FAILURE(AnswerThePartnersQuestion(IMessageBox::AlternateButton));
    client->Received_RDCommand(DirectionChange(1));
    EXPECT_FALSE(client->IsDirectionChanged());

    // Neither a request nor an answer: a value other than 1, a short value, no participant.
    rdtest::LogCapture log;
    // Counted after the refusal above, which was itself an answer on the link. The unreadable
    // commands below must not add another.
    const std::size_t before = SentDirectionChanges().size();
    auto shortValue = DirectionChange({});
    // The number is 1, but written as one byte where the consent is read as four. It must not pass
    // for a consent.
    shortValue->SetParamU8(CClient::kParamDirectionConsent, 1);
    auto anonymous = std::make_shared<BCommand>(CClient::kTypeDirectionChange, BCommand::ClassSession);
    anonymous->SetParamU32(CClient::kParamDirectionConsent, 1);
    // Three rounds of four commands make 12 unreadable ones. The log has to stop at the limiter's
    // number of lines, while each command is still ignored.
    for (int round = 0; round < 3; ++round)
        for (const auto& command : {DirectionChange(0), DirectionChange(2), shortValue, anonymous})
            client->Received_RDCommand(command);
    EXPECT_FALSE(client->IsDirectionChanged());
    EXPECT_EQ(SentDirectionChanges().size(), before);
    EXPECT_TRUE(Socket()->IsEnabled());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "neither an answer nor a request"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// The user's yes belongs to the participant who asked: another participant's request is refused
// and leaves the yes to the asker's own request.
TEST_F(ClientDirectionChangeTest, AYesToOneParticipantsQuestionDoesNotConsentToAnothers)
{
    Start(false);
    ASSERT_NO_FATAL_FAILURE(AnswerThePartnersQuestion(IMessageBox::DefaultButton));

    auto other = DirectionChange(1);
    // Replaces the partner as sender. Everything else matches the request that the user's yes
    // would allow, so only the participant decides.
    other->SetParticipantId(kThirdId);
    client->Received_RDCommand(other);
    EXPECT_FALSE(client->IsDirectionChanged());
    const auto sent = SentDirectionChanges();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamU32(CClient::kParamDirectionConsent).value, 0u) << "the stranger got the consent";
    // The refusal goes to the third participant, who sent the request, and not to the partner who
    // holds the user's yes.
    EXPECT_EQ(sent[0].GetParamUInt64(BCommand::ParamTargetParticipant).value, kThirdId.ToUInt64());

    // The yes is still there: the refused request of the other participant did not use it up.
    client->Received_RDCommand(DirectionChange(1));
    EXPECT_TRUE(client->IsDirectionChanged()) << "the asker's own request";
}

// A partner repeating its refused request does not fill the log line by line.
TEST_F(ClientDirectionChangeTest, APartnersRepeatedRefusedRequestWritesALimitedNumberOfLines)
{
    Start(false);
    rdtest::LogCapture log;
    for (int i = 0; i < 200; ++i)
        client->Received_RDCommand(DirectionChange(1));
    EXPECT_FALSE(client->IsDirectionChanged());
    // An upper bound is enough here. Each of the 200 requests is handled and refused, but the
    // lines written about them stay within the limiter's window.
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "received direction change request"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST_F(ClientDirectionChangeTest, AnOldPartnerRefusesTheUsersRequestWithAWarningUnlessTheSessionWasTurned)
{
    // Major version 9 is the old partner; the other tests run with 15. The check happens before
    // anything is sent, so the link stays empty and no change is pending.
    Start(false, 9);
    EXPECT_FALSE(client->StartDirectionChange(true, kPartnerId.ToUInt64()));
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].title, L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION");
    EXPECT_EQ(views->boxes[0].message, L"IDS_REMOTESUPPORT_PARTNER_OLD_VERSION_CHANGEDIR");
    EXPECT_EQ(views->boxes[0].icon, 3);
    EXPECT_TRUE(views->boxes[0].modal);
    EXPECT_EQ(views->boxes[0].buttons.size(), 1u);
    EXPECT_TRUE(SentDirectionChanges().empty());
    EXPECT_FALSE(client->IsDirectionChangePending());
    // The partner's own request is not held to the user's checks.
    EXPECT_TRUE(client->StartDirectionChange(false, kPartnerId.ToUInt64()));

    client.reset();
    if (const auto socket = Socket())
        socket->Close(true);
    views->boxes.clear();
    // Still version 9, with only the origin changed. A session that came out of a direction change
    // shows that the partner can do it, so the version check lets it pass without a box.
    Start(false, 9, CClient::kOriginDirectionChange);
    EXPECT_TRUE(client->CanChangeDirection());
    EXPECT_TRUE(views->boxes.empty());
}

class ClientPresenterChangeTest : public ClientDirectionChangeTest {
protected:
    // The setup is here and not in the constructor because ASSERT_EQ returns from the function on
    // failure, which a constructor does not allow.
    void SetUp() override
    {
        // This side's own id is set before the participants are added, so that the manager can
        // tell which of them is this side. The additions lie between the start and the end of the
        // synchronisation.
        manager->SetMyParticipantIdentifier(kOwnId);
        manager->MarkFullSynchronisationStarted();
        // This side only watches, the partner presents, and the third participant may do both. The
        // tests start from these roles: a switch has to take the presentation from the partner.
        for (const auto& [id, roles] : {std::pair{kOwnId, uint32_t(CParticipant::RoleSpectator)},
                                        std::pair{kPartnerId, uint32_t(CParticipant::RolePresenter)},
                                        std::pair{kThirdId, uint32_t(CParticipant::RolePresenter | CParticipant::RoleSpectator)}})
            ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(id, roles, L"P")), 2u);
        manager->SynchronizationComplete();
        Start(false, 15, 0, manager, CConnectParam::ModeMeeting);
        // The parameters exist only once the session has started, so the manager gets them
        // afterwards. From then on the session and the manager refer to each other's data.
        manager->SetConnectParams(params);
        // Both settings get a known start value, so a later value shows that the presenter change
        // wrote it.
        settings->SetValue(rdshared::UserSettingsKeys::Current_Session_State, int32_t(0), true, rdhelper::ChangedByUser);
        settings->SetValue(rdshared::UserSettingsKeys::SessionStateChangedOnPresenterChange, false, true,
                           rdhelper::ChangedByUser);
    }
    // The destination is taken as raw bytes and not as an identifier, so a test can also send a
    // buffer that is too short or names nobody.
    static std::shared_ptr<BCommand> PresenterChange(const rdhelper::ByteArrayTuple& destination,
                                                     const ParticipantIdentifier& confirming, uint32_t ownFlags = 2)
    {
        auto command = std::make_shared<BCommand>(6, BCommand::ClassMeeting);
        command->SetParamBuffer(CClient::kParamPresenterDestination, destination);
        command->SetParamBuffer(CClient::kParamPresenterConfirming, confirming.ToBuffer());
        command->SetParamU32(CClient::kParamPresenterFlags, ownFlags);
        return command;
    }
    std::vector<BCommand> Answers() const { return Sent(BCommand::ClassMeeting, CClient::kTypePresenterSwitchAnswer); }
    int32_t SessionState() const { return int32_t(settings->GetInt(rdshared::UserSettingsKeys::Current_Session_State)); }
    bool StateChanged() const { return settings->GetBool(rdshared::UserSettingsKeys::SessionStateChangedOnPresenterChange); }

    std::shared_ptr<rdshared::CParticipantManager> manager = std::make_shared<rdshared::CParticipantManager>();
};

TEST_F(ClientPresenterChangeTest, AConfirmedSwitchToAnotherAnswersForItAndHandsTheSessionOver)
{
    // Sending the partner a yes is what grants the hand-over. Without this grant the command on
    // the next line would be logged as not confirmed and ignored.
    client->SendAnswer(RCAccessControl::AllowPresenterHandover, true, kPartnerId);
    client->HandlePresenterChange(PresenterChange(kThirdId.ToBuffer(), kPartnerId));
    EXPECT_TRUE(client->IsDirectionChanged());
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetParamU8(CClient::kParamSwitchAnswerMarker).value, 1u);
    // The answer names the new presenter and not this side or the partner, because it is given on
    // the third participant's behalf.
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(answers[0].GetParam(CClient::kParamSwitchAnswerDestination)), kThirdId);
    EXPECT_EQ(answers[0].GetParamU32(CClient::kParamSwitchAnswerFlags).value, uint32_t(CParticipant::RoleSpectator));
    EXPECT_EQ(answers[0].GetParamU32(CClient::kParamSwitchAnswerError).value, 0u);
    // The length shows that four bytes were really sent, so the 0 above is a stated "no error" and
    // not a parameter that is missing.
    EXPECT_EQ(answers[0].GetParamU32(CClient::kParamSwitchAnswerError).length, 4u);
    EXPECT_EQ(SessionState(), CClient::kSessionStateNotPresenter);
    EXPECT_TRUE(StateChanged());
    // Handing the session over holds the socket, as an accepted direction change does.
    EXPECT_FALSE(Socket()->IsEnabled());

    // A later invalid command, or a refusal, does not take the change back.
    client->HandlePresenterChange(PresenterChange(ParticipantIdentifier().ToBuffer(), kPartnerId));
    client->Received_RDCommand(DirectionChange(0));
    EXPECT_TRUE(client->IsDirectionChanged());
}

// The switch table: which commands go ahead, which write the state, and which only log. A switch
// naming this side needs its presenter role and its own request or its user's yes.
TEST_F(ClientPresenterChangeTest, ThePresenterSwitchTable)
{
    constexpr uint32_t spectator = CParticipant::RoleSpectator, presenter = CParticipant::RolePresenter;
    // Destinations that name no single participant: all zero, all ones, and seven bytes that are
    // too few for an identifier. They are refused even with a grant in place.
    const rdhelper::ByteArrayTuple zero = ParticipantIdentifier().ToBuffer();
    const rdhelper::ByteArrayTuple allOnes = ParticipantIdentifier(0xFFFFFFFFu, -1).ToBuffer();
    const rdhelper::ByteArrayTuple shortBuffer(7, std::shared_ptr<uint8_t[]>(new uint8_t[7]{1, 2, 3, 4, 5, 6, 7}));
    struct Case {
        const char* name;
        // Handed to SendAnswer before the switch, so false also takes back a grant left by an
        // earlier row.
        bool confirmed;
        rdhelper::ByteArrayTuple destination;
        ParticipantIdentifier confirming;
        uint32_t ownRoles;
        bool goesAhead;
        // False in every row, even in the one that goes ahead: a switch to this side itself sends
        // no presenter-switch answer.
        bool answer;
        // Compared by address with the two texts below and not by content. A row has to use one of
        // those variables, or nullptr when neither line is expected; a literal with the same words
        // need not match.
        const char* logged;
    };
    const char* invalid = "destination invalid or not confirmed";
    const char* refused = "switch to this side refused";
    const std::vector<Case> cases{
        {"not confirmed here", false, kThirdId.ToBuffer(), kPartnerId, spectator, false, false, invalid},
        {"confirmed by the destination itself", true, kThirdId.ToBuffer(), kThirdId, spectator, false, false, invalid},
        {"zero destination", true, zero, kPartnerId, spectator, false, false, invalid},
        {"all participants", true, allOnes, kPartnerId, spectator, false, false, invalid},
        {"short destination", true, shortBuffer, kPartnerId, spectator, false, false, invalid},
        {"own participant, unasked", false, kOwnId.ToBuffer(), kPartnerId, spectator, false, false, refused},
        {"own participant, unasked presenter", false, kOwnId.ToBuffer(), kPartnerId, presenter, false, false, refused},
        {"own participant, confirmed spectator", true, kOwnId.ToBuffer(), kOwnId, spectator, false, false, refused},
        {"own participant, confirmed by the partner", true, kOwnId.ToBuffer(), kPartnerId, spectator, false, false,
         refused},
        {"own participant, confirmed presenter", true, kOwnId.ToBuffer(), kOwnId, presenter, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Roles, grant and the changed flag are set anew for each row, because a switch that goes
        // ahead may alter them. The answers cannot be taken back from the link, so they are
        // counted from before the row.
        manager->SetParticipantRole(kOwnId, c.ownRoles);
        client->SendAnswer(RCAccessControl::AllowPresenterHandover, c.confirmed, kPartnerId);
        const std::size_t before = Answers().size();
        settings->SetValue(rdshared::UserSettingsKeys::SessionStateChangedOnPresenterChange, false, true,
                           rdhelper::ChangedByUser);
        rdtest::LogCapture log;
        // Called directly, and not through HandlePresenterChange, to get at its result. This step
        // decides and writes the settings but does not turn the session, so the socket stays
        // enabled in all rows.
        EXPECT_EQ(client->SendSwitchPresenterAnswer(PresenterChange(c.destination, c.confirming)), c.goesAhead);
        EXPECT_EQ(Answers().size(), before + (c.answer ? 1 : 0));
        EXPECT_EQ(StateChanged(), c.goesAhead);
        EXPECT_TRUE(Socket()->IsEnabled());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), invalid), c.logged == invalid ? 1 : 0);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), refused), c.logged == refused ? 1 : 0);
    }
    // Only the last made this side the presenter; the session stays.
    EXPECT_EQ(SessionState(), CClient::kSessionStatePresenter);
    EXPECT_TRUE(client->IsPresenter());
    EXPECT_FALSE(client->IsDirectionChanged());
}

// A meeting's presenter change naming this side, which is no presenter and never agreed to present,
// does not hand the session to the incoming side to show this computer.
TEST_F(ClientPresenterChangeTest, ASwitchNamingThisSideUnaskedDoesNotTurnTheSessionAround)
{
    // Makes sure of the starting point: if this side already presented, the test would prove
    // nothing about an unasked switch.
    ASSERT_NE(CParticipant::RoleIndex(manager->GetMyParticipant().GetRoles()), 1);
    auto command = PresenterChange(kOwnId.ToBuffer(), kPartnerId);
    // PresenterChange sets no error parameter. A command sent by way of ProcessIpcCommand gets one
    // with the value 0, so that it reads as a change that succeeded.
    command->SetParamU32(rdshared::CParticipantManager::kParamError, 0);
    // The command counts as handled although it changed nothing. The result tells only that it was
    // recognised, so the checks below look at the state.
    EXPECT_TRUE(client->ProcessIpcCommand(command));
    EXPECT_FALSE(client->IsPresenter());
    EXPECT_FALSE(client->IsDirectionChanged()) << "the session would be handed over to show this computer";
    EXPECT_TRUE(Answers().empty());
}

// A hand-over question naming this side, which never asked to present, goes to the user; the
// user's yes grants one switch, whose role bits for this side stay within the roles it may have.
TEST_F(ClientPresenterChangeTest, AHandOverQuestionNamingThisSideIsNotGrantedWithoutTheUser)
{
    auto question = std::make_shared<BCommand>(CClient::kTypeAccessConfirmation, BCommand::ClassSession);
    question->SetParamU32(CClient::kParamAskSubject, RCAccessControl::AllowPresenterHandover);
    // The candidate in the question is this side itself. That must not be answered from the access
    // rights alone, so a box has to appear.
    question->SetParamBuffer(CClient::kParamAskCandidate, kOwnId.ToBuffer());
    question->SetParticipantId(kPartnerId);
    client->Received_RDCommand(question);
    EXPECT_FALSE(views->boxes.empty()) << "the user was never asked";

    // The box is open but not answered, so there is no grant yet. The flags have all 32 bits set,
    // to show whether the partner's value reaches this side's roles.
    client->HandlePresenterChange(PresenterChange(kThirdId.ToBuffer(), kPartnerId, 0xFFFFFFFFu));
    EXPECT_FALSE(client->IsDirectionChanged());
    EXPECT_NE(manager->GetMyParticipant().GetRoles(), 0xFFFFFFFFu) << "the partner chose this side's roles";
    EXPECT_TRUE(Answers().empty());

    // The ignored switch opened no second box; the one answered here is still the box of the
    // question.
    ASSERT_EQ(views->boxes.size(), 1u);
    views->boxes[0].result(IMessageBox::DefaultButton, false);
    client->HandlePresenterChange(PresenterChange(kThirdId.ToBuffer(), kPartnerId, 0xFFFFFFFFu));
    EXPECT_TRUE(client->IsDirectionChanged());
    // The same 0xFFFFFFFF is now accepted but cut down to the presenter and spectator bits. The
    // organizer bit and all the others are dropped.
    EXPECT_EQ(manager->GetMyParticipant().GetRoles(),
              uint32_t(CParticipant::RolePresenter | CParticipant::RoleSpectator))
        << "no organizer rights the session did not have";
    // The switch above consumed the grant, so an equal command with harmless flags is turned down
    // and the number of answers stays at one.
    EXPECT_FALSE(client->SendSwitchPresenterAnswer(PresenterChange(kThirdId.ToBuffer(), kPartnerId)))
        << "the grant was used";
    EXPECT_EQ(Answers().size(), 1u);
}

// The meeting stamps a presenter change's sender as its destination: the user's yes is for the
// presenter's or an organizer's switch, and a switch from another participant, whatever it claims,
// neither turns the session around nor uses up the yes.
TEST_F(ClientPresenterChangeTest, OnlyThePresenterOrAnOrganizerMovesTheRoleToThisSide)
{
    const ParticipantIdentifier spectator{kSessionId, 6173}, organizer{kSessionId, 6174};
    ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(spectator, CParticipant::RoleSpectator, L"S")), 2u);
    ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(organizer, CParticipant::RoleOrganizer, L"G")), 2u);
    client->SendAnswer(RCAccessControl::AllowPresenterHandover, true, kPartnerId);

    rdtest::LogCapture log;
    // The command claims that this side confirmed it and asks for the presenter role, but its
    // destination is a mere spectator. The sender's role in the participant list decides, not what
    // the command says.
    client->HandlePresenterChange(PresenterChange(spectator.ToBuffer(), kOwnId, CParticipant::RolePresenter));
    EXPECT_FALSE(client->IsDirectionChanged()) << "a spectator handed the presentation on";
    EXPECT_TRUE(Answers().empty());
    EXPECT_FALSE(manager->IsPresenter(kOwnId));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "neither presents nor organizes"), 1);

    // Same grant and same claim as before, only with an organizer as the destination. Success here
    // also proves that the spectator's attempt left the grant in place.
    client->HandlePresenterChange(PresenterChange(organizer.ToBuffer(), kOwnId, CParticipant::RolePresenter));
    EXPECT_TRUE(client->IsDirectionChanged()) << "the organizer's switch found the yes used up";
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(Answers()[0].GetParam(CClient::kParamSwitchAnswerDestination)),
              organizer);
}

TEST_F(ClientPresenterChangeTest, OutsideAMeetingOrWithoutAParticipantManagerNothingGoesAhead)
{
    // The session is still a meeting with a grant, but without a manager there are no roles to
    // check a switch against. It therefore does nothing.
    params->ParticipantManager.reset();
    client->SendAnswer(RCAccessControl::AllowPresenterHandover, true, kPartnerId);
    client->HandlePresenterChange(PresenterChange(kThirdId.ToBuffer(), kPartnerId));
    EXPECT_FALSE(client->IsDirectionChanged());
    EXPECT_TRUE(Answers().empty());

    // A remote-control session with participants takes no presenter change from the IPC link.
    Start(false, 15, 0, manager);
    client->SendAnswer(RCAccessControl::AllowPresenterHandover, true, kPartnerId);
    auto command = PresenterChange(kThirdId.ToBuffer(), kPartnerId);
    command->SetParamU32(rdshared::CParticipantManager::kParamError, 0);
    EXPECT_TRUE(client->ProcessIpcCommand(command));
    EXPECT_FALSE(client->IsDirectionChanged());
    EXPECT_TRUE(Answers().empty());
    EXPECT_TRUE(Socket()->IsEnabled());
}

// The session list as the answer to a presenter change reaches it: closing its boxes ends the
// nomination's time-out.
class AnsweredSessionList : public rdgui::CRDWidgetSessionList {
public:
    void StartPresenterNominationTimeout() override {}
    void StartDirectionChangeTimeout() override {}
    void CancelPresenterNominationTimeout() override { ++cancelled; }
    std::wstring GetMeetingPassword() override { return {}; }
    void RemoveEntryFromView(const ParticipantIdentifier&) override {}
    void AddEntryToView(EntryPtr) override {}
    void UpdateMeetingLockState() override {}
    int cancelled = 0;
};

// The session list nominated a participant and asked the presenter through this session: the
// presenter's answer, yes or no, closes the list's waiting boxes of this session and clears the
// nomination. An answer when nobody of this session was nominated is no answer to anything.
TEST_F(ClientPresenterChangeTest, TheAnswerToTheSessionListsHandOverQuestionClosesItsBoxes)
{
    auto widgets = std::make_shared<rdtest::FakeWidgetManager>();
    rdgui::CWidgetManager::SetInstance(widgets);
    const auto list = std::make_shared<AnsweredSessionList>();
    // Registered under this session and the session list's type, which is how the session finds
    // the list when an answer arrives.
    widgets->widgets[{client.get(), rdgui::WidgetTypeSessionList}] = list;
    // Builds the partner's answer: the same command type as a question, but with the answer
    // parameter, true for yes and false for no.
    const auto answer = [&](bool yes) {
        auto command = std::make_shared<BCommand>(CClient::kTypeAccessConfirmation, BCommand::ClassSession);
        command->SetParamU32(CClient::kParamAskSubject, RCAccessControl::AllowPresenterHandover);
        command->SetParamBool(CClient::kParamAskAnswer, yes);
        command->SetParticipantId(kPartnerId);
        client->Received_RDCommand(command);
    };
    const auto nominated = [&] {
        return uint64_t(settings->GetInt64(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter));
    };
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        list->cancelled = 0;
        // The nominee has to be a participant this session's manager knows, or the answer would be
        // taken as belonging to another session.
        settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, int64_t(kThirdId.ToUInt64()),
                           false, rdhelper::ChangedByLogic);
        answer(yes);
        EXPECT_EQ(list->cancelled, 1);
        EXPECT_EQ(nominated(), 0u);
        // The first answer set the nomination to 0, which means nobody, so the repeated one finds
        // nothing to answer and the count stays at 1.
        answer(yes);
        EXPECT_EQ(list->cancelled, 1) << "answered once";
    }
    // A nomination of someone this session does not know is another session's question.
    settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter,
                       int64_t(ParticipantIdentifier(77, 78).ToUInt64()), false, rdhelper::ChangedByLogic);
    // Nothing in the session changes and, just as important, the nomination itself stays: clearing
    // it would take it away from the session that is waiting for its answer.
    answer(true);
    EXPECT_EQ(list->cancelled, 1);
    EXPECT_EQ(nominated(), ParticipantIdentifier(77, 78).ToUInt64());
    // The global pointer is cleared by hand, because this manager belongs to the test and not to
    // the fixture.
    rdgui::CWidgetManager::SetInstance(nullptr);
}

class RunningTransfers : public rdgui::DataTransceiverManagerGUI {
public:
    // Reports a running transfer for the clipboard kind only, whatever the second argument is.
    // Other kinds count as idle, so the refusal can come only from the clipboard.
    bool HasActiveTransfers(int32_t kind, int32_t) override { return kind == CClient::kTransferKindClipboard; }
};

// A clipboard transfer with the presenter refuses the user's change; the partner's own is answered.
TEST_F(ClientPresenterChangeTest, ARunningClipboardTransferRefusesTheUsersRequest)
{
    client->SetDataTransceiverManager(std::make_shared<RunningTransfers>());
    // The request ends at the check: it returns false, the user gets one box, and the partner is
    // sent nothing.
    EXPECT_FALSE(client->StartDirectionChange(true, kPartnerId.ToUInt64()));
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].title, L"IDS_RONDELMARK_TITLE");
    EXPECT_EQ(views->boxes[0].message, L"IDS_CLIPBOARD_TRANSFER_RUNNING_SWITCH_SIDE");
    EXPECT_EQ(views->boxes[0].icon, 3);
    EXPECT_TRUE(SentDirectionChanges().empty());
}

// The widgets come back in order until the first that cannot: each view shows its session again,
// a detached widget that can be moved goes to this session with its first one kept.
TEST_F(ClientDirectionChangeTest, RestoredWidgetsAreMovedInOrderUntilOneCannotBe)
{
    Start(false);
    auto manager = std::make_shared<rdtest::FakeWidgetManager>();
    rdgui::CWidgetManager::SetInstance(manager);
    // A separate session that serves as the first session of the movable widgets. It has to come
    // out of the move unchanged, while the target is the session under test.
    const auto first = CClient::Create(std::make_shared<CConnectParam>());
    const auto attached = rdtest::MakeViewedWidget(1);
    const auto movable = rdtest::MakeViewedWidget(2);
    movable->attached = false;
    movable->reattachable = true;
    movable->firstSession = first;
    // Detached and marked as movable, but without a first session. This is the widget that cannot
    // be moved and ends the walk.
    const auto orphan = rdtest::MakeViewedWidget(8);
    orphan->attached = false;
    orphan->reattachable = true;
    // Set up just like the movable one, so it could be moved. It is left alone only because the
    // walk ended at the widget before it.
    const auto after = rdtest::MakeViewedWidget(128);
    after->attached = false;
    after->reattachable = true;
    after->firstSession = first;

    rdtest::LogCapture log;
    client->RestoreServerWidgets({attached, movable, orphan, after});
    EXPECT_TRUE(client->GetControl().lock()) << "a control is made for the session";
    // The attached widget needs no move, the movable one is moved, the orphan stops the walk and
    // the last is not reached: one move in all.
    ASSERT_EQ(manager->moves.size(), 1u);
    EXPECT_EQ(manager->moves[0].widget, movable);
    EXPECT_EQ(manager->moves[0].session, client);
    EXPECT_EQ(manager->moves[0].firstSession, first);
    EXPECT_EQ(rdtest::ViewOf(attached)->sessionShown, 1);
    // The orphan's view was told to show its session although the widget could not be moved, so
    // the view is handled before the check. The last widget's view was not touched at all.
    EXPECT_EQ(rdtest::ViewOf(orphan)->sessionShown, 1);
    EXPECT_EQ(rdtest::ViewOf(after)->sessionShown, 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Widget has invalid SCB Pointers"), 1);
    rdgui::CWidgetManager::SetInstance(nullptr);
}

} // namespace
} // namespace cclientdirectionchangetest
