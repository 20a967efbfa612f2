// The confirmation questions about a change of sides or a presenter hand-over that the network
// process answers itself from the connection guard, and the hand-over answers it turns into
// refusals when this user session may not host the meeting.
#include "network/DirectionControlFixture.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <optional>
#include <string>

namespace directiontest {
namespace {

using rdnetwork::AskConfirmationWatcher;

class AskConfirmationWatcherTest : public DirectionFixture {
protected:
    static BCommand Question(uint32_t kind, const ParticipantIdentifier& concerned,
                             std::optional<bool> answer = std::nullopt)
    {
        BCommand command(DirectionControl::kTypeAskConfirmation, BCommand::ClassSession);
        command.SetParamU32(AskConfirmationWatcher::kParamKind, kind);
        command.SetParamBuffer(AskConfirmationWatcher::kParamConcerned, concerned.ToBuffer());
        command.SetParticipantId(kPartner);
        if (answer)
            command.SetParamBool(AskConfirmationWatcher::kParamAnswer, *answer);
        return command;
    }
    std::vector<rdtest::RecordingInterProcessNetwork::Sent> QuestionsToProcesses() const
    {
        return ToProcesses(BCommand::ClassSession, DirectionControl::kTypeAskConfirmation);
    }
    void RemoteControlledFromElsewhere()
    {
        ASSERT_TRUE(rdnetwork::CConnectionGuard::GetInstance()->RegisterIncomingRemoteControl(uint32_t(os), otherToken));
    }
    static ParticipantIdentifier TargetOf(const BCommand& command)
    {
        return ParticipantIdentifier::FromBuffer(command.GetParam(BCommand::ParamTargetParticipant));
    }
};

TEST_F(AskConfirmationWatcherTest, AChangeDirectionQuestionIsAnsweredHereByTheGuard)
{
    for (const bool hosting : {false, true}) {
        Reset();
        rdtest::LogCapture log;
        if (hosting)
            ASSERT_TRUE(rdnetwork::CConnectionGuard::GetInstance()->RegisterHostedMeeting(
                uint32_t(os), otherToken, rdnetwork::PlaceholderMeetingIdentifier()));
        FromPartner(Question(AskConfirmationWatcher::kKindChangeDirAskNetworkOnly, ParticipantIdentifier()));
        EXPECT_TRUE(QuestionsToProcesses().empty()) << hosting;
        const auto sent = partner->Sent();
        ASSERT_EQ(sent.size(), 1u) << hosting;
        const BCommand& reply = sent[0];
        EXPECT_EQ(reply.GetType(), DirectionControl::kTypeAskConfirmation);
        EXPECT_EQ(TargetOf(reply), kPartner);
        EXPECT_EQ(reply.GetParamU32(AskConfirmationWatcher::kParamKind).value, 10u);
        EXPECT_EQ(reply.GetParamBool(AskConfirmationWatcher::kParamAnswer).value, !hosting);
        EXPECT_EQ(reply.GetParamU32(AskConfirmationWatcher::kParamByNetwork).value, hosting ? 1u : 0u);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DC: Received ChangeDirAskNetworkOnly"), 1);
    }
}

// While a change runs the partner's commands are held, but this question is answered all the same:
// the watcher sees the partner's commands before direction control.
TEST_F(AskConfirmationWatcherTest, AChangeDirectionQuestionIsAnsweredWhileTheChangeRuns)
{
    Direction().HoldCommands();
    FromPartner(Question(AskConfirmationWatcher::kKindChangeDirAskNetworkOnly, ParticipantIdentifier()));
    EXPECT_EQ(partner->Sent().size(), 1u);
    EXPECT_EQ(Direction().HeldCommandCount(), 0u);
}

TEST_F(AskConfirmationWatcherTest, AHandOverQuestionWhileRemoteControlledIsRefusedHereUnlessItIsForThisUser)
{
    const struct {
        const char* name;
        ParticipantIdentifier concerned;
        std::optional<ParticipantIdentifier> refused;
    } cases[] = {
        {"for a third participant", kThird, kThird},
        {"for nobody named: the asker", ParticipantIdentifier(), kPartner},
        {"for this user", kOwn, std::nullopt},
    };
    for (const auto& c : cases) {
        Reset();
        rdtest::LogCapture log;
        RemoteControlledFromElsewhere();
        FromPartner(Question(AskConfirmationWatcher::kKindAllowPresenterHandOver, c.concerned));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DC: Received AllowPresenterHandOver"), 1) << c.name;
        const auto toProcesses = QuestionsToProcesses();
        const auto toPartner = partner->Sent();
        if (!c.refused) {
            EXPECT_TRUE(toPartner.empty()) << c.name;
            ASSERT_EQ(toProcesses.size(), 1u) << c.name;
            EXPECT_EQ(toProcesses[0].processTypeMask, IPCHandler::kGuiProcess) << c.name;
            EXPECT_FALSE(toProcesses[0].command.HasParam(AskConfirmationWatcher::kParamAnswer)) << "the question";
            continue;
        }
        EXPECT_TRUE(toProcesses.empty()) << c.name;
        ASSERT_EQ(toPartner.size(), 1u) << c.name;
        const BCommand& reply = toPartner[0];
        EXPECT_EQ(TargetOf(reply), *c.refused) << c.name;
        EXPECT_EQ(reply.GetParamU32(AskConfirmationWatcher::kParamKind).value, 7u);
        EXPECT_FALSE(reply.GetParamBool(AskConfirmationWatcher::kParamAnswer).value);
        EXPECT_EQ(reply.GetParamBool(AskConfirmationWatcher::kParamAnswer).length, 1u);
        EXPECT_EQ(reply.GetParamU32(AskConfirmationWatcher::kParamByNetwork).value, 1u);
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(reply.GetParam(AskConfirmationWatcher::kParamConcerned)),
                  c.concerned);
    }

    // Nobody controls this user session: the local processes decide.
    Reset();
    FromPartner(Question(AskConfirmationWatcher::kKindAllowPresenterHandOver, kThird));
    EXPECT_TRUE(partner->Sent().empty());
    EXPECT_EQ(QuestionsToProcesses().size(), 1u);
}

TEST_F(AskConfirmationWatcherTest, AnAcceptedHandOverMakesTheHostedMeetingAJoinedOne)
{
    ASSERT_TRUE(session->LocalConnectionGuardMember->TrySetHostMeeting());
    FromPartner(Question(AskConfirmationWatcher::kKindAllowPresenterHandOver, kOwn, true));
    EXPECT_EQ(session->LocalConnectionGuardMember->GetToken().kind, rdnetwork::ConnectionGuardToken::kJoinedMeeting);
    EXPECT_EQ(QuestionsToProcesses().size(), 1u) << "the answer goes on";
}

TEST_F(AskConfirmationWatcherTest, AcceptingTheMeetingHereNeedsTheUserSessionToHostIt)
{
    const struct {
        const char* name;
        bool remoteControlled;
        ParticipantIdentifier concerned;
    } cases[] = {
        {"may host", false, kOwn},
        {"may not, for this user", true, kOwn},
        {"may not, for another", true, kThird},
    };
    for (const auto& c : cases) {
        Reset();
        rdtest::LogCapture log;
        if (c.remoteControlled)
            RemoteControlledFromElsewhere();
        ToPartner(Question(AskConfirmationWatcher::kKindAllowPresenterHandOver, c.concerned, true));
        const auto toPartner = partner->Sent();
        ASSERT_EQ(toPartner.size(), 1u) << c.name << ": the answer always goes";
        const BCommand& answer = toPartner[0];
        EXPECT_EQ(answer.GetParamBool(AskConfirmationWatcher::kParamAnswer).value, !c.remoteControlled) << c.name;
        EXPECT_EQ(answer.GetParamU32(AskConfirmationWatcher::kParamByNetwork).value, c.remoteControlled ? 1u : 0u)
            << c.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AskConfirmationWatcher[31]::ObserveOutgoingAskConfirmation(): "
                                                       "presenter handover ok"),
                  c.remoteControlled ? 0 : 1)
            << c.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AskConfirmationWatcher[31]::ObserveOutgoingAskConfirmation(): "
                                                       "!TrySetHostMeeting"),
                  c.remoteControlled ? 1 : 0)
            << c.name;
        const auto copies = QuestionsToProcesses();
        const bool copied = c.remoteControlled && c.concerned == kOwn;
        ASSERT_EQ(copies.size(), copied ? 1u : 0u) << c.name;
        if (copied) {
            EXPECT_EQ(copies[0].processTypeMask, IPCHandler::kGuiProcess);
            EXPECT_FALSE(copies[0].command.GetParamBool(AskConfirmationWatcher::kParamAnswer).value);
            EXPECT_EQ(copies[0].command.GetParamU32(BCommand::ParamSessionId).value, session->RDSessionID);
        }
    }
}

} // namespace
} // namespace directiontest
