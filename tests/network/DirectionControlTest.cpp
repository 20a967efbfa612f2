// Direction control: the partner's commands held while a change runs and released in order, the
// negotiation of a change of sides and of the presenter, the desktop process started where the
// screen is to be shown, and the hand-over a local process sends after its login.
#include "network/DirectionControlFixture.h"

#include "network/MeetingCommandReceiver.h"
#include "network/PersistentParticipantManager.h"
#include "network/PseudoRouter.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace directiontest {
namespace {

class DirectionControlTest : public DirectionFixture {
public:
    BCommand HandOver(uint32_t mode)
    {
        BCommand handOver = SessionControlCommand(DirectionControl::kTypeChangeMode);
        handOver.SetParamU32(DirectionControl::kParamHandOverMode, mode);
        handOver.SetParamString(DirectionControl::kParamOwnDisplayName, L"Ada");
        return handOver;
    }
    std::vector<rdtest::RecordingInterProcessNetwork::Sent> DirectionChanges() const
    {
        return ToProcesses(BCommand::ClassSessionControl, DirectionControl::kTypeDirectionChange);
    }
    void StartHolding()
    {
        FromPartner(BCommand(DirectionControl::kTypeConnectionMode, BCommand::ClassSession));
        ASSERT_EQ(Direction().GetChangeState(), DirectionControl::kChanging);
    }
};

TEST_F(DirectionControlTest, HeldPartnerCommandsArriveInOrderWhenTheChangeEnds)
{
    const struct {
        const char* name;
        std::function<void(DirectionControlTest&)> release;
    } cases[] = {
        {"the desktop process's hand-over",
         [](DirectionControlTest& t) { t.FromProcess(t.HandOver(1), IPCHandler::kDesktopProcess); }},
        {"the GUI's hand-over", [](DirectionControlTest& t) { t.FromProcess(t.HandOver(1)); }},
        {"the process's switch",
         [](DirectionControlTest& t) { t.FromProcess(t.SessionControlCommand(DirectionControl::kTypeDirectionChange)); }},
        {"the meeting authentication", [](DirectionControlTest& t) { t.Direction().ReleaseHeldCommands(); }},
    };
    for (const auto& c : cases) {
        Reset();
        const std::size_t before = Delivered().size();
        StartHolding();
        for (uint32_t n = 1; n <= 5; ++n)
            FromPartner(Numbered(n));
        EXPECT_EQ(Delivered().size(), before) << c.name;
        EXPECT_EQ(Direction().HeldCommandCount(), 5u) << c.name;
        c.release(*this);
        const std::vector<uint32_t> delivered = Delivered();
        ASSERT_EQ(delivered.size(), before + 5) << c.name;
        EXPECT_EQ(std::vector<uint32_t>(delivered.end() - 5, delivered.end()), (std::vector<uint32_t>{1, 2, 3, 4, 5}))
            << c.name;
        EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kIdle) << c.name;
        // Delivered once the change is over.
        FromPartner(Numbered(6));
        EXPECT_EQ(Delivered().back(), 6u) << c.name;
    }
}

TEST_F(DirectionControlTest, TheConnectionModeHoldsThePartnersCommandsOnlyUntilTheHandOver)
{
    ToPartner(BCommand(DirectionControl::kTypeConnectionMode, BCommand::ClassSession));
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kChanging);
    ASSERT_EQ(partner->Sent().size(), 1u) << "and it goes to the partner";
    FromPartner(Numbered(1));
    EXPECT_TRUE(Delivered().empty());
    FromProcess(HandOver(1), IPCHandler::kDesktopProcess);
    EXPECT_EQ(Delivered(), std::vector<uint32_t>{1});

    // The partner's connection mode after the hand-over: nothing would release a hold.
    FromPartner(BCommand(DirectionControl::kTypeConnectionMode, BCommand::ClassSession));
    FromPartner(Numbered(2));
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kIdle);
    Direction().HoldCommands();
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kChanging) << "the meeting authentication still holds";
}

TEST_F(DirectionControlTest, AChangeOfSidesStartsTheDesktopProcessAndTellsBothProcessesWhoCompletedIt)
{
    const struct {
        const char* name;
        std::function<void(DirectionControlTest&)> negotiate;
        uint8_t incomingFlag;
    } cases[] = {
        {"asked here, accepted by the partner",
         [](DirectionControlTest& t) {
             t.ToPartner(t.ChangeSides(1, true));
             EXPECT_EQ(t.Direction().GetChangeState(), DirectionControl::kAskedByThisSide);
             t.FromPartner(t.ChangeSides(1, false));
         },
         1},
        {"asked by the partner, accepted here",
         [](DirectionControlTest& t) {
             t.FromPartner(t.ChangeSides(1, true));
             EXPECT_EQ(t.Direction().GetChangeState(), DirectionControl::kAskedByPartner);
             t.ToPartner(t.ChangeSides(0, false, true));
         },
         0},
    };
    for (const auto& c : cases) {
        Reset();
        rdtest::LogCapture log;
        const std::size_t before = DirectionChanges().size();
        c.negotiate(*this);
        EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kChanging) << c.name;
        const auto changes = DirectionChanges();
        ASSERT_EQ(changes.size(), before + 1) << c.name;
        const BCommand& change = changes.back().command;
        EXPECT_EQ(changes.back().processTypeMask, IPCHandler::kBothProcesses) << c.name;
        EXPECT_EQ(change.GetParamU8(DirectionControl::kParamDirIncoming).value, c.incomingFlag) << c.name;
        EXPECT_EQ(change.GetParamU32(2).value, 2u);
        EXPECT_EQ(change.GetParamU32(3).value, 515151u);
        EXPECT_EQ(change.GetParamU32(5).value, IPCHandler::kGuiProcess);
        EXPECT_EQ(change.GetParamU32(BCommand::ParamSessionId).value, session->RDSessionID);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DirectionControl[31]::SendSessionDirChange() for session " +
                                                           std::to_string(os)),
                  1)
            << c.name;
        EXPECT_EQ(desktopStarts, 1) << c.name << ": the desktop was started";
        // The local process's switch ends the change.
        FromProcess(SessionControlCommand(DirectionControl::kTypeDirectionChange));
        EXPECT_EQ(session->Direction, IPCHandler::kDesktopProcess) << c.name;
        Direction().ReleaseHeldCommands();
    }
}

TEST_F(DirectionControlTest, ARefusalEndsTheNegotiationAndTheChangeRequestWaitsForTheGuard)
{
    FromPartner(ChangeSides(1, true));
    ToPartner(ChangeSides(0, false));
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kIdle) << "refused here";
    ToPartner(ChangeSides(1, true));
    FromPartner(ChangeSides(0, false));
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kIdle) << "refused by the partner";
    EXPECT_TRUE(DirectionChanges().empty());

    // A meeting hosted in this user session: the partner may not take it over, and the GUI hears so.
    session->LocalConnectionGuardMember->Release();
    ASSERT_TRUE(rdnetwork::CConnectionGuard::GetInstance()->RegisterHostedMeeting(
        uint32_t(os), otherToken, rdnetwork::PlaceholderMeetingIdentifier()));
    const std::size_t sentBefore = partner->Sent().size();
    const std::size_t repliesBefore = ToProcesses(BCommand::ClassSession, DirectionControl::kTypeChangeSides).size();
    BCommand request = ChangeSides(1, true);
    request.SetParticipantId(kOwn);
    ToPartner(request);
    EXPECT_EQ(partner->Sent().size(), sentBefore);
    auto replies = ToProcesses(BCommand::ClassSession, DirectionControl::kTypeChangeSides);
    ASSERT_EQ(replies.size(), repliesBefore + 1);
    replies.erase(replies.begin(), replies.begin() + long(repliesBefore));
    EXPECT_EQ(replies[0].processTypeMask, IPCHandler::kGuiProcess);
    EXPECT_EQ(replies[0].command.GetParamU32(0).value, 0u);
    EXPECT_EQ(replies[0].command.GetParamU32(2).value, 1u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(replies[0].command.GetParam(BCommand::ParamTargetParticipant)), kOwn);
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kIdle);
}

// Only this side's own request makes the partner's yes turn the session around: no refusal of
// this side, however the partner's messages lined up before it, counts as one.
TEST_F(DirectionControlTest, ThePartnersYesTurnsNothingAroundThatThisSideDidNotAskFor)
{
    const auto request = [](DirectionControlTest& t) { t.FromPartner(t.ChangeSides(1, true)); };
    const auto refusal = [](DirectionControlTest& t) { t.ToPartner(t.ChangeSides(0, true)); };
    const auto theirRefusal = [](DirectionControlTest& t) { t.FromPartner(t.ChangeSides(0, true)); };
    const struct {
        const char* name;
        std::vector<std::function<void(DirectionControlTest&)>> before;
    } cases[] = {
        {"nothing asked", {}},
        {"a refusal of nothing", {refusal}},
        {"two requests refused one by one", {request, request, refusal, refusal}},
        {"a request refused, then a refusal again", {request, refusal, refusal}},
        {"the partner's refusal, answered with one", {theirRefusal, refusal}},
    };
    for (const auto& c : cases) {
        Reset();
        for (const auto& step : c.before)
            step(*this);
        EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kIdle) << c.name;
        // The partner's yes, twice, as a consent and as a request.
        FromPartner(ChangeSides(1, false));
        FromPartner(ChangeSides(1, true));
        EXPECT_TRUE(DirectionChanges().empty()) << c.name;
        EXPECT_EQ(desktopStarts, 0) << c.name;
        EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kAskedByPartner) << c.name;
        // This side's no still ends it, and its own request afterwards is one again.
        refusal(*this);
        EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kIdle) << c.name;
        ToPartner(ChangeSides(1, true));
        FromPartner(ChangeSides(1, false));
        EXPECT_EQ(DirectionChanges().size(), 1u) << c.name;
        Direction().ReleaseHeldCommands();
    }
}

// This side's consent (no request flag: this side comes to control) answers the partner's request
// and opens no change of its own: neither a consent to nothing asked, nor a second consent to a
// repeated request while the first one's change runs, lets the partner's next yes turn around.
TEST_F(DirectionControlTest, ThisSidesConsentAnswersOnlyThePartnersRequestAndOpensNoChange)
{
    const auto consent = [](DirectionControlTest& t) { t.ToPartner(t.ChangeSides(1, false)); };
    const struct {
        const char* name;
        std::vector<std::function<void(DirectionControlTest&)>> steps;
        std::size_t changes;
    } cases[] = {
        {"a consent to nothing asked", {consent}, 0},
        {"two requests, each consented to",
         {[](DirectionControlTest& t) { t.FromPartner(t.ChangeSides(1, true)); },
          [](DirectionControlTest& t) { t.FromPartner(t.ChangeSides(1, true)); }, consent,
          [](DirectionControlTest& t) { EXPECT_EQ(t.Direction().GetChangeState(), DirectionControl::kChanging); },
          consent,
          [](DirectionControlTest& t) {
              EXPECT_EQ(t.Direction().GetChangeState(), DirectionControl::kChanging) << "the change still runs";
              t.FromProcess(t.SessionControlCommand(DirectionControl::kTypeDirectionChange));
          },
          consent},
         1},
    };
    for (const auto& c : cases) {
        Reset();
        for (const auto& step : c.steps)
            step(*this);
        EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kIdle) << c.name;
        FromPartner(ChangeSides(1, false));
        FromPartner(ChangeSides(1, false, true));
        EXPECT_EQ(DirectionChanges().size(), c.changes) << c.name;
        EXPECT_EQ(desktopStarts, int(c.changes)) << c.name;
        Direction().ReleaseHeldCommands();
    }
}

TEST_F(DirectionControlTest, AFailedDesktopStartSendsNoChangeAndDeliversTheHeldCommandsAtOnce)
{
    rdtest::LogCapture log;
    StartHolding();
    FromPartner(Numbered(1));
    FromPartner(Numbered(2));
    // The session table no longer knows the OS session: no desktop process can start there.
    LoseTheOSSession();
    BCommand takeOver = SessionControlCommand(DirectionControl::kTypeDirectionChange);
    takeOver.SetParamU32(DirectionControl::kParamDirectionRequest, DirectionControl::kRequestTakeOverPresenter);
    FromProcess(takeOver);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "DirectionControl[31]::SendSessionDirChange(): could not start desktop process"),
              1);
    EXPECT_TRUE(DirectionChanges().empty());
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kIdle);
}

TEST_F(DirectionControlTest, SwitchingTwiceReturnsTheMaskAndTheSwitchToTheGuiStopsAnUnneededDesktop)
{
    rdtest::LogCapture log;
    terminal->SetDesktopProcess(os, true);
    const auto stops = [&] { return ToProcesses(BCommand::ClassIpcControl, 12).size(); };
    FromProcess(SessionControlCommand(DirectionControl::kTypeDirectionChange));
    EXPECT_EQ(session->Direction, IPCHandler::kDesktopProcess);
    EXPECT_EQ(stops(), 0u);
    FromProcess(SessionControlCommand(DirectionControl::kTypeDirectionChange), IPCHandler::kDesktopProcess);
    EXPECT_EQ(session->Direction, IPCHandler::kGuiProcess);
    ASSERT_EQ(stops(), 1u);
    EXPECT_EQ(ToProcesses(BCommand::ClassIpcControl, 12)[0].processTypeMask, IPCHandler::kDesktopProcess);
    for (const char* line : {"Process_SessionDirectionChange(): Switch direction from 2 to 4",
                             "Process_SessionDirectionChange(): Switch direction from 4 to 2"})
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), std::string("DirectionControl[31]::") + line), 1) << line;
}

TEST_F(DirectionControlTest, AMeetingHandedOverByTheGuiMovesToTheDesktopProcessOrEndsWithoutOne)
{
    BCommand handOver = HandOver(DirectionControl::kModeMeeting);
    FromProcess(handOver);
    EXPECT_EQ(session->Direction, IPCHandler::kDesktopProcess);
    EXPECT_EQ(session->ConnectionMode, DirectionControl::kModeMeeting);
    EXPECT_EQ(session->ParticipantName, L"Ada");
    const auto forwarded = ToProcesses(BCommand::ClassSessionControl, DirectionControl::kTypeChangeMode);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].processTypeMask, IPCHandler::kDesktopProcess);
    EXPECT_EQ(forwarded[0].command.GetParamU32(DirectionControl::kParamHandOverPartner).value, 515151u)
        << "the partner ID goes with it";
    EXPECT_TRUE(ends->reasons.empty());

    Reset();
    rdtest::LogCapture log;
    session->Direction = IPCHandler::kGuiProcess;
    LoseTheOSSession();
    StartHolding();
    FromPartner(Numbered(1));
    FromProcess(handOver);
    EXPECT_EQ(ends->reasons, std::vector<uint32_t>{DirectionControl::kReasonNoDesktop});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "DirectionControl[31]::Process_SessionChangeMode(): could not start desktop process"),
              1);
    EXPECT_EQ(session->Direction, IPCHandler::kGuiProcess);
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kChanging) << "the session ends with its commands held";
}

// The filter tests the state under the lock that the release holds while it delivers: a partner
// command that arrives meanwhile goes after every held one.
TEST_F(DirectionControlTest, APartnerCommandArrivingDuringTheReleaseNeverOvertakesAHeldOne)
{
    for (int round = 0; round < 20; ++round) {
        Reset();
        StartHolding();
        constexpr uint32_t kHeld = 200;
        for (uint32_t n = 1; n <= kHeld; ++n)
            FromPartner(Numbered(n));
        std::atomic<bool> go{false};
        std::thread arriving([&] {
            while (!go.load()) {
            }
            for (uint32_t n = kHeld + 1; n <= 2 * kHeld; ++n)
                FromPartner(Numbered(n));
        });
        go = true;
        Direction().ReleaseHeldCommands();
        arriving.join();
        const std::vector<uint32_t> delivered = Delivered();
        ASSERT_EQ(delivered.size(), 2 * kHeld) << round;
        for (uint32_t i = 0; i < delivered.size(); ++i)
            ASSERT_EQ(delivered[i], i + 1) << round;
    }
}

TEST_F(DirectionControlTest, AChangeRequestHeldWhileTheKeyWasInstalledStillStepsTheNegotiation)
{
    Direction().HoldCommands();
    FromPartner(ChangeSides(1, true));
    EXPECT_EQ(Direction().HeldCommandCount(), 1u);
    Direction().ReleaseHeldCommands();
    EXPECT_EQ(ToProcesses(BCommand::ClassSession, DirectionControl::kTypeChangeSides).size(), 1u)
        << "the processes get it";
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kAskedByPartner);
    ToPartner(ChangeSides(0, false, true));
    EXPECT_EQ(DirectionChanges().size(), 1u);
}

TEST_F(DirectionControlTest, MoreHeldThanTheBoundsAllowEndsTheSessionOnceWithOneLine)
{
    const struct {
        const char* name;
        uint32_t padding;
        uint32_t fitting;
    } cases[] = {
        {"commands", 0, uint32_t(DirectionControl::kMaxHeldCommands)},
        {"bytes", 1u << 20, 3},
    };
    for (const auto& c : cases) {
        Reset();
        rdtest::LogCapture log;
        StartHolding();
        const std::string padding(c.padding, 'p');
        for (uint32_t n = 1; n <= c.fitting + 3; ++n) {
            BCommand command = Numbered(n);
            if (!padding.empty())
                command.SetParamByteString(2, padding);
            FromPartner(command);
        }
        EXPECT_EQ(Direction().HeldCommandCount(), c.fitting) << c.name;
        EXPECT_EQ(ends->reasons, std::vector<uint32_t>{rdnetwork::CPseudoRouter::kEndReasonPendingOverflow}) << c.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DirectionControl[31]::HoldIncomingSessionCommand(): more than"), 1)
            << c.name;
        EXPECT_TRUE(Delivered().empty()) << c.name;
    }
}

// The presenter hand-over.

class PresenterTest : public DirectionControlTest {
protected:
    PresenterTest() { JoinAsOrganizer(); }
    void Reset()
    {
        DirectionControlTest::Reset();
        JoinAsOrganizer();
    }
    void JoinAsOrganizer()
    {
        session->IsMeeting = true;
        BCommand own(rdhelper::CParticipant::CommandType, BCommand::ClassMeeting);
        rdhelper::CParticipant(kOwn, rdhelper::CParticipant::RoleOrganizer, L"Ada", std::nullopt, false, 1, {}, 0, "")
            .AddToCommand(own);
        own.SetParamU32(4, 0);
        // The join, and the meeting's echo of it.
        session->ParticipantManagerMember->AddParticipant(own);
        session->ParticipantManagerMember->AddParticipant(own);
        ASSERT_TRUE(session->ParticipantManagerMember->FindParticipant(kOwn));
    }
    static BCommand PresenterChange(bool accepted)
    {
        BCommand command(DirectionControl::kTypePresenterChange, BCommand::ClassMeeting);
        command.SetParamU32(DirectionControl::kParamRoleWord, rdhelper::CParticipant::RolePresenter);
        command.SetParamBool(DirectionControl::kParamChangeAccepted, accepted);
        command.SetParamU32(4, 0);
        return command;
    }
    // True when a filter took it.
    bool FromMeeting(BCommand command)
    {
        bool reached = false;
        const auto connection = session->MeetingCommandReceiverMember->AfterSignal.connect(
            [&](BCommand& c) { reached = c.GetType() == DirectionControl::kTypePresenterChange; });
        session->MeetingCommandReceiverMember->ProcessBCommand(command);
        connection.disconnect();
        return !reached;
    }
    void ToMeeting(BCommand command) { session->MeetingCommandSenderMember->ProcessBCommand(command); }
};

TEST_F(PresenterTest, AnAnswerToThisSidesChangeIsLoggedAndFurtherChangesAfterOneReceivedAreDropped)
{
    for (const bool accepted : {true, false}) {
        Reset();
        rdtest::LogCapture log;
        ToMeeting(PresenterChange(true));
        EXPECT_EQ(Direction().GetPresenterState(), DirectionControl::kPresenterSent);
        EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kAskedByThisSide);
        EXPECT_FALSE(FromMeeting(PresenterChange(accepted)));
        EXPECT_EQ(Direction().GetPresenterState(), DirectionControl::kPresenterIdle);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DirectionControl[31]::FilterIncomingMeetingCommand(): New "
                                                       "presenter confirmed"),
                  accepted ? 1 : 0);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DirectionControl[31]::FilterIncomingMeetingCommand(): Presenter "
                                                       "change refused"),
                  accepted ? 0 : 1);
        EXPECT_EQ(DirectionChanges().size(), accepted ? 1u : 0u) << "a confirmed change goes to the processes";
        Direction().ReleaseHeldCommands();
    }

    Reset();
    EXPECT_FALSE(FromMeeting(PresenterChange(true))) << "the first goes on to the processes";
    EXPECT_EQ(Direction().GetPresenterState(), DirectionControl::kPresenterReceived);
    EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kAskedByPartner);
    EXPECT_TRUE(FromMeeting(PresenterChange(true)));
    // This side's confirmation starts the change here.
    ToMeeting(PresenterChange(true));
    EXPECT_EQ(Direction().GetPresenterState(), DirectionControl::kPresenterSent);
    ASSERT_EQ(DirectionChanges().size(), 1u);
    EXPECT_EQ(DirectionChanges()[0].command.GetParamU8(DirectionControl::kParamDirIncoming).value, 0);
}

TEST_F(PresenterTest, TakingOverAsPresenterNeedsTheUserSessionToHostTheMeeting)
{
    BCommand takeOver = SessionControlCommand(DirectionControl::kTypeDirectionChange);
    takeOver.SetParamU32(DirectionControl::kParamDirectionRequest, DirectionControl::kRequestTakeOverPresenter);
    FromProcess(takeOver);
    ASSERT_EQ(DirectionChanges().size(), 1u);
    EXPECT_EQ(DirectionChanges()[0].command.GetParamU8(DirectionControl::kParamDirIncoming).value, 1);
    const auto own = session->ParticipantManagerMember->FindParticipant(kOwn);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->HasAnyRole(rdhelper::CParticipant::RolePresenter));
    EXPECT_EQ(session->LocalConnectionGuardMember->GetToken().kind, rdnetwork::ConnectionGuardToken::kHostedMeeting);
    Direction().ReleaseHeldCommands();
    session->LocalConnectionGuardMember->Release();

    // Remote-controlled from elsewhere: the GUI hears the refusal.
    Reset();
    ASSERT_TRUE(rdnetwork::CConnectionGuard::GetInstance()->RegisterIncomingRemoteControl(uint32_t(os), otherToken));
    FromProcess(takeOver);
    EXPECT_TRUE(DirectionChanges().empty());
    const auto refusals = ToProcesses(BCommand::ClassSession, DirectionControl::kTypeAskConfirmation);
    ASSERT_EQ(refusals.size(), 1u);
    const BCommand& refusal = refusals[0].command;
    EXPECT_EQ(refusals[0].processTypeMask, IPCHandler::kGuiProcess);
    EXPECT_EQ(refusal.GetParticipantId(), kOwn);
    EXPECT_EQ(refusal.GetParamU32(1).value, rdnetwork::AskConfirmationWatcher::kKindAllowPresenterHandOver);
    EXPECT_EQ(refusal.GetParamBool(2).length, 1u);
    EXPECT_FALSE(refusal.GetParamBool(2).value);
    EXPECT_EQ(refusal.GetParamU32(4).value, 1u);
    EXPECT_FALSE(session->ParticipantManagerMember->FindParticipant(kOwn)->HasAnyRole(
        rdhelper::CParticipant::RolePresenter));
}

// Any process of the user session reaches the network side; only the two that show the session
// may switch it or have this side's screen shown to the meeting.
TEST_F(PresenterTest, AProcessOfAnotherTypeNeitherSwitchesNorTakesOverAsPresenter)
{
    BCommand takeOver = SessionControlCommand(DirectionControl::kTypeDirectionChange);
    takeOver.SetParamU32(DirectionControl::kParamDirectionRequest, DirectionControl::kRequestTakeOverPresenter);
    StartHolding();
    FromPartner(Numbered(1));
    for (const uint32_t sender : {8u, 16u, 1u}) {
        FromProcess(takeOver, sender);
        FromProcess(SessionControlCommand(DirectionControl::kTypeDirectionChange), sender);
    }
    EXPECT_TRUE(DirectionChanges().empty());
    EXPECT_EQ(desktopStarts.load(), 0);
    EXPECT_EQ(session->Direction, IPCHandler::kGuiProcess);
    EXPECT_EQ(session->LocalConnectionGuardMember->GetToken().kind, rdnetwork::ConnectionGuardToken::kNone);
    EXPECT_EQ(Direction().HeldCommandCount(), 1u) << "the partner's commands stay held";
}

// A meeting's presenter change is never held. Arriving while a change or an admission runs, it must
// not hand the partner's held commands to the processes before the switch; it counts once the
// change is over.
TEST_F(PresenterTest, APresenterChangeDuringAChangeKeepsThePartnersCommandsHeldAndCountsAfterwards)
{
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted);
        Reset();
        Direction().HoldCommands();
        FromPartner(Numbered(1));
        FromMeeting(PresenterChange(accepted));
        EXPECT_TRUE(Delivered().empty());
        EXPECT_EQ(Direction().GetChangeState(), DirectionControl::kChanging);
        Direction().ReleaseHeldCommands();
        EXPECT_EQ(Delivered(), std::vector<uint32_t>{1});
        EXPECT_EQ(Direction().GetChangeState(), accepted ? DirectionControl::kAskedByPartner : DirectionControl::kIdle);
    }
}

} // namespace
} // namespace directiontest
