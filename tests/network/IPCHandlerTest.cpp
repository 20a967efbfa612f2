// A network session's IPC handler: where the commands of the session's local processes go, the
// signals they pass, the session ID and mask of what the session sends them, the reconnect states,
// what the session's end drops and reports, and the network side's GUI state beacon.
#include "network/IPCHandler.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/ModuleType.h"
#include "core/ParticipantIdentifier.h"
#include "ipc/InterProcessBase.h"
#include "ipc/UserIdentity.h"
#include "network/CGUIStateBeaconNetwork.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/DataCmdSender.h"
#include "network/MachineSettings.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/RSCommandSender.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "settings/Settings.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingLocalProcess.h"
#include "support/SilentRemoteSession.h"
#include "transport/Carrier.h"
#include "transport/CarrierDeactivationState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::IPCHandler;
using rdnetwork::RDSessionInformation;
using Events = std::vector<std::string>;

// An ordinary OS session number. The handler refuses to send for a session still at kAllSessions,
// so the tests give their sessions a definite one and compare it with what the recorder saw.
constexpr int32_t kOSSession = 501;

// A carrier that only takes its slot in a session's container.
class SlotCarrier : public rdtest::StubStreamCarrier<rdasiolib::Carrier> {
public:
    // The base takes the session and that session's strand. The kind is a parameter, so a test
    // chooses which slot of the container the carrier fills.
    SlotCarrier(const std::shared_ptr<rdasiolib::RemoteSession>& session, rdhelper::CarrierType kind)
        : StubStreamCarrier(session, session->GetStrand()), m_Kind(kind)
    {
    }
    CarrierType GetType() const override { return Type_Tcp; }
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return m_Kind; }

protected:
    // Refuses every command, so nothing travels over this carrier. Only its presence in the
    // container, or the reason it ended with, matters to the tests.
    bool QueueCommand(const rdhelper::CCommand&, Handler, Handler, bool) override { return false; }

private:
    const rdhelper::CarrierType m_Kind;
};

// Takes what the session sends the partner.
class RecordingDataSender : public rdnetwork::DataCmdSender {
public:
    using DataCmdSender::DataCmdSender;
    // Keeps just the type, since the command is only borrowed by reference for the call. The types
    // stay in sending order.
    void SendBCommand(BCommand& command) override { sent.push_back(command.GetType()); }
    std::vector<uint8_t> sent;
};

// Each test gets a fresh fixture, so recorded commands, call logs and session state never pass
// from one test to the next. The network singleton is shared by the whole process, which is why it
// is set and cleared here.
class IPCHandlerTest : public ::testing::Test {
protected:
    IPCHandlerTest()
    {
        // The member initialisers have run by now, so the recorder and the session both exist.
        // From here on, what the session's handler sends through the singleton ends up in the
        // recorder.
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        session->OSSessionID = kOSSession;
        // Direction holds a process-type value: a send with mask 0 goes to this process. Tests
        // that need a session owned by the GUI set it to kGuiProcess.
        session->Direction = IPCHandler::kIncomingDirection;
    }
    // The destructor body runs before the members are destroyed, so the singleton is already
    // cleared when the session, the registry and the recorder go.
    ~IPCHandlerTest() override { rdnetwork::InterProcessNetworkInstance.Reset(); }

    // Looks the session up on each call, so a test that puts another session into the member also
    // gets that session's handler.
    IPCHandler& Handler() { return *session->IPCHandlerMember; }
    // The session ID is a fixed 1, not read from the session under test. A test that depends on
    // the ID overwrites the parameter afterwards.
    static BCommand SessionControl(uint8_t type)
    {
        BCommand command(type, BCommand::ClassSessionControl);
        command.SetParamU32(BCommand::ParamSessionId, 1);
        return command;
    }
    // The result is a copy of what matches at this moment. Call it again after each further step;
    // an earlier result does not grow.
    std::vector<rdtest::RecordingInterProcessNetwork::Sent> Sent(uint8_t commandClass, uint8_t type) const
    {
        return ipc->SentOf(commandClass, type);
    }
    // A transport for the session whose carrier of that kind ended for the reason.
    std::shared_ptr<rdtest::SilentRemoteSession> TransportWithEnd(rdhelper::CarrierType kind, uint32_t reason)
    {
        // The steps depend on each other: the carrier must be in the container before it can be
        // removed, and the state must hold its reason before the removal hands it over. The
        // session gets the transport last, when the end is already on record.
        auto transport = std::make_shared<rdtest::SilentRemoteSession>(rdasiolib::RemoteSession::Dir_Incoming);
        transport->AddCarrier(std::make_shared<SlotCarrier>(transport, kind));
        // Carrier, state and removal all use the same kind, so the reason is filed for the slot
        // that the carrier really held.
        auto state = std::make_shared<rdasiolib::CarrierDeactivationState>(kind);
        state->SetEndReason(reason);
        transport->GetCarrierContainer().RemoveCarrier(kind, state, {});
        session->RemoteSession = transport;
        return transport;
    }

    // Declaration order matters for these three: members are built from top to bottom, and the
    // session's initialiser calls the registry, which must therefore stand above it.
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc =
        std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<RDSessionInformation> session = registry.CreateSession(0);
};

TEST_F(IPCHandlerTest, ASessionControlCommandReachesTheMemberOfItsType)
{
    struct Case {
        uint8_t type;
        // A reference, so Calls() reads the member's live log while the loop runs, not a copy from
        // when the table was built.
        rdnetwork::MemberCallLog& log;
        const char* call;
    };
    // Two members appear twice, for types 3 and 9 and for types 17 and 28. The call name is
    // checked as well as the log, because the log alone could not tell those types apart.
    const Case cases[] = {
        {3, session->DirectionControlMember->Log, "Process_SessionChangeMode"},
        {9, session->DirectionControlMember->Log, "Process_SessionDirectionChange"},
        {17, session->ParticipantManagerMember->Log, "StartSynchronisations"},
        {19, session->MeetingRouterAuthenticationMember->Log, "Received_NewPassword"},
        {28, session->ParticipantManagerMember->Log, "ProcessWrappedCommand"},
    };
    for (const Case& c : cases) {
        // Logs grow across cases. When type 9 is handled, the log already holds the call made for
        // type 3, so the test looks for exactly one more entry and not for a total of one.
        const std::size_t before = c.log.Calls().size();
        BCommand command = SessionControl(c.type);
        Handler().HandleSessionControlCommand(command, IPCHandler::kGuiProcess);
        const auto calls = c.log.Calls();
        // Must be an ASSERT: back() on an empty list is undefined, and the next line relies on
        // there being an entry. The cast to int makes the message print a number where uint8_t
        // would print a character.
        ASSERT_EQ(calls.size(), before + 1) << int(c.type);
        EXPECT_EQ(calls.back(), c.call) << int(c.type);
    }
}

TEST_F(IPCHandlerTest, OnlyTheDesktopProcessHandOverAnnouncesTheSessionToTheGui)
{
    using rdnetwork::DirectionControl;
    session->PartnerID = 123456789;
    session->IsLanSession = true;
    // The same command is handed in four times below. Only the sending process, the pending login
    // and the session's direction change between the calls, so the differing results come from
    // these.
    BCommand handOver = SessionControl(DirectionControl::kTypeChangeMode);
    handOver.SetParamU32(DirectionControl::kParamHandOverMode, 1);
    Handler().HandleSessionControlCommand(handOver, IPCHandler::kGuiProcess);
    EXPECT_TRUE(Sent(BCommand::ClassSessionControl, DirectionControl::kTypeNewServerSession).empty());
    // Not before the login has succeeded.
    session->LoginPending = true;
    // The sender is right this time, but the pending login holds the announcement back. This
    // refused attempt does not use up the announcement: the same hand-over succeeds once the login
    // is through.
    Handler().HandleSessionControlCommand(handOver, IPCHandler::kDesktopProcess);
    EXPECT_TRUE(Sent(BCommand::ClassSessionControl, DirectionControl::kTypeNewServerSession).empty());
    // This command, coming from the desktop process, is what clears LoginPending. The assertion
    // below makes sure of it, since the next hand-over would otherwise fail for the wrong reason.
    BCommand authenticated = SessionControl(IPCHandler::kTypeAuthenticated);
    Handler().HandleSessionControlCommand(authenticated, IPCHandler::kDesktopProcess);
    ASSERT_FALSE(session->LoginPending.load());

    Handler().HandleSessionControlCommand(handOver, IPCHandler::kDesktopProcess);
    const auto sent = Sent(BCommand::ClassSessionControl, DirectionControl::kTypeNewServerSession);
    ASSERT_EQ(sent.size(), 1u);
    // Refers into the local list, which stays unchanged to the end of the test. The partner ID and
    // the LAN flag come from the session, while mode 1 comes from the hand-over command.
    const BCommand& announcement = sent[0].command;
    EXPECT_EQ(sent[0].processTypeMask, IPCHandler::kGuiProcess);
    EXPECT_EQ(announcement.GetParamU32(BCommand::ParamSessionId).value, session->RDSessionID);
    EXPECT_EQ(announcement.GetParamU32(DirectionControl::kParamNewSessionPartnerId).value, 123456789u);
    EXPECT_EQ(announcement.GetParamU32(DirectionControl::kParamNewSessionMode).value, 1u);
    EXPECT_TRUE(announcement.GetParamBool(DirectionControl::kParamNewSessionLan).value);

    // An outgoing session is the GUI's own already.
    session->Direction = IPCHandler::kGuiProcess;
    Handler().HandleSessionControlCommand(handOver, IPCHandler::kDesktopProcess);
    EXPECT_EQ(Sent(BCommand::ClassSessionControl, DirectionControl::kTypeNewServerSession).size(), 1u);
}

// A remote-support session that the desktop process logged in goes back to the GUI as the
// hand-over itself: the GUI makes the session from it, and no server session is announced besides.
TEST_F(IPCHandlerTest, ARemoteSupportHandOverFromTheDesktopProcessGoesToTheGuiAsItIs)
{
    using rdnetwork::DirectionControl;
    rdhelper::SetModuleType(1);
    session->PartnerID = 123456789;
    BCommand handOver = SessionControl(DirectionControl::kTypeChangeMode);
    // Under the module type set above, mode 10 with the hand-back flag takes the forwarding path.
    // In the previous test mode 1 without the flag led to a kTypeNewServerSession announcement
    // instead.
    handOver.SetParamU32(DirectionControl::kParamHandOverMode, 10);
    handOver.SetParamBool(DirectionControl::kParamGuiHandBack, true);
    // As the service stamps what a process sends it.
    handOver.SetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType, IPCHandler::kDesktopProcess);
    Handler().HandleSessionControlCommand(handOver, IPCHandler::kDesktopProcess);
    EXPECT_TRUE(Sent(BCommand::ClassSessionControl, DirectionControl::kTypeNewServerSession).empty());
    const auto forwarded = Sent(BCommand::ClassSessionControl, DirectionControl::kTypeChangeMode);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].processTypeMask, IPCHandler::kGuiProcess);
    EXPECT_EQ(forwarded[0].command.GetParamU32(DirectionControl::kParamHandOverMode).value, 10u);
    EXPECT_TRUE(forwarded[0].command.GetParamBool(DirectionControl::kParamGuiHandBack).value);
    // The incoming command carried no partner ID. The handler adds it from session->PartnerID
    // before it forwards the command.
    EXPECT_EQ(forwarded[0].command.GetParamU32(DirectionControl::kParamHandOverPartner).value, 123456789u);
    // The GUI takes a session only from the service.
    EXPECT_EQ(forwarded[0].command.GetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType).value,
              rdinterprocessbase::InterProcessBase::ProcessTypeService);
    // The hand-over changes the session too: it started as incoming and now belongs to the GUI, so
    // a later send with mask 0 would go there. The mode is taken from the command.
    EXPECT_EQ(session->Direction, IPCHandler::kGuiProcess);
    EXPECT_EQ(session->ConnectionMode, 10u);
}

// The GUI hears of a session once: neither a repeated hand-over nor one after the end report
// announces it again.
TEST_F(IPCHandlerTest, AHandOverIsAnnouncedOnceAndNeverAfterTheEndReport)
{
    using rdnetwork::DirectionControl;
    // Counts anew on each call, over the recorder that all sessions of this test share, so an
    // announcement for either session would raise the number.
    const auto announced = [&] { return Sent(BCommand::ClassSessionControl, DirectionControl::kTypeNewServerSession).size(); };
    BCommand handOver = SessionControl(DirectionControl::kTypeChangeMode);
    handOver.SetParamU32(DirectionControl::kParamHandOverMode, 1);
    Handler().HandleSessionControlCommand(handOver, IPCHandler::kDesktopProcess);
    Handler().HandleSessionControlCommand(handOver, IPCHandler::kDesktopProcess);
    EXPECT_EQ(announced(), 1u);

    // A second session is needed because the first has already been announced, and a repeat there
    // would be dropped for that reason alone. This one was never announced, so only its end report
    // can hold the hand-over back.
    std::shared_ptr<RDSessionInformation> ended = registry.CreateSession(0);
    ended->OSSessionID = kOSSession;
    ended->Direction = IPCHandler::kIncomingDirection;
    ended->SessionControlMember->EndSession(0);
    // The precondition of the case: without a reported end, the late hand-over would be an
    // ordinary first one and would be announced.
    ASSERT_TRUE(ended->SessionControlMember->IsEndReported());
    BCommand late = SessionControl(DirectionControl::kTypeChangeMode);
    late.SetParamU32(BCommand::ParamSessionId, ended->RDSessionID);
    ended->IPCHandlerMember->HandleSessionControlCommand(late, IPCHandler::kDesktopProcess);
    EXPECT_EQ(announced(), 1u);
}

TEST_F(IPCHandlerTest, AFilterThatTakesASessionControlCommandKeepsItFromItsMemberAndTheAfterSignal)
{
    Events events;
    const auto note = [&](const char* what, const BCommand& c) {
        events.push_back(what + std::string(" ") + std::to_string(c.GetType()));
    };
    Handler().SessionControlNotifySignal.connect([&](BCommand& c) { note("notify", c); });
    // The filter's return value decides: true means the command is taken and goes no further,
    // false lets it pass on. It notes the command before deciding, so a taken one still shows up
    // in the events.
    Handler().SessionControlFilterSignal.connect([&](BCommand& c) {
        note("filter", c);
        return c.GetType() == 9;
    });
    Handler().SessionControlAfterSignal.connect([&](BCommand& c) { note("after", c); });

    BCommand taken = SessionControl(9);
    Handler().HandleSessionControlCommand(taken, IPCHandler::kGuiProcess);
    EXPECT_TRUE(session->DirectionControlMember->Log.Calls().empty()) << "the filter took it";
    // No member takes type 5: only the signals see it.
    BCommand unhandled = SessionControl(5);
    Handler().HandleSessionControlCommand(unhandled, IPCHandler::kGuiProcess);
    // Type 9 is notified, then filtered with true, and stops. Type 5 is notified, filtered with
    // false, and reaches the after signal. The notify signal therefore sees taken commands as
    // well.
    EXPECT_EQ(events, (Events{"notify 9", "filter 9", "notify 5", "filter 5", "after 5"}));
}

TEST_F(IPCHandlerTest, MeetingCommandsPassTheirSignalsOnTheWayToTheMeetingSender)
{
    Events events;
    Handler().MeetingNotifySignal.connect([&](BCommand&) { events.push_back("notify"); });
    // This filter records no event, so it does not appear in the expected list. It takes type 11
    // and lets type 12 through.
    Handler().MeetingFilterSignal.connect([&](BCommand& c) { return c.GetType() == 11; });
    Handler().MeetingAfterSignal.connect([&](BCommand&) { events.push_back("after"); });
    // The sender's own notify signal serves as the witness that a command really arrived there.
    session->MeetingCommandSenderMember->NotifySignal.connect([&](BCommand&) { events.push_back("sender"); });

    BCommand taken(11, BCommand::ClassMeeting);
    Handler().HandleMeetingCommand(taken);
    BCommand passed(12, BCommand::ClassMeeting);
    Handler().HandleMeetingCommand(passed);
    // The first "notify" is all that type 11 leaves behind. The other three belong to type 12 and
    // show the order: the after signal fires only once the sender has had the command.
    EXPECT_EQ(events, (Events{"notify", "notify", "sender", "after"}));
}

TEST_F(IPCHandlerTest, RemoteSupportAndMeetingLoginCommandsGoToTheSendersOfTheirClass)
{
    RecordingDataSender partner(*session);
    // The session keeps a plain pointer to this local object. It outlives the test body, so the
    // pointer is taken back at the end, before the object goes out of scope.
    session->ExchangeCurrentDataCmdSender(&partner);
    Events events;
    session->MeetingAuthenticationSenderMember->NotifySignal.connect([&](BCommand& c) {
        events.push_back("meeting login " + std::to_string(c.GetType()));
    });
    // This filter sits on the remote-support sender itself, not on the handler, and it takes type
    // 8.
    session->RSCommandSenderMember->FilterSignal.connect([](BCommand& c) { return c.GetType() == 8; });

    BCommand support(7, BCommand::ClassRemoteSupport);
    Handler().ForwardRemoteSupportCommand(support);
    BCommand filtered(8, BCommand::ClassRemoteSupport);
    Handler().ForwardRemoteSupportCommand(filtered);
    BCommand login(3, 8);
    Handler().ForwardMeetingAuthentication(login);
    // Of three commands only type 7 gets here: type 8 was filtered, and the login command of type
    // 3 went to the meeting authentication sender, as the next check shows.
    EXPECT_EQ(partner.sent, std::vector<uint8_t>{7}) << "on the session's data sender, unless a filter takes it";
    EXPECT_EQ(events, Events{"meeting login 3"});
    session->ExchangeCurrentDataCmdSender(nullptr);
}

TEST_F(IPCHandlerTest, WhatTheSessionSendsCarriesItsIdAndDefaultsToItsDirectionsProcess)
{
    BCommand command = SessionControl(40);
    // A deliberately wrong ID. The handler must overwrite it with the session's own, or the
    // receiving process would assign the command to another session.
    command.SetParamU32(BCommand::ParamSessionId, 9999);
    // Mask 0 means no explicit target, so the session's Direction is used. The second send names
    // the GUI, and that mask wins over the direction.
    Handler().SendCommand(command, 0, false);
    BCommand toGui = SessionControl(41);
    Handler().SendCommand(toGui, IPCHandler::kGuiProcess, true);
    const auto sent = ipc->SentCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command.GetParamU32(BCommand::ParamSessionId).value, session->RDSessionID);
    EXPECT_EQ(sent[0].processTypeMask, IPCHandler::kIncomingDirection);
    EXPECT_EQ(sent[0].session, kOSSession);
    EXPECT_EQ(sent[1].processTypeMask, IPCHandler::kGuiProcess);
    EXPECT_TRUE(sent[1].noQueue);

    // Not yet taken by an OS session: -1 would reach the processes of every user.
    session->OSSessionID = rdnetwork::CInterProcessNetwork::kAllSessions;
    BCommand nowhere = SessionControl(42);
    // The refusal shows in two ways: the call returns false, and the recorder still holds only the
    // two earlier commands.
    EXPECT_FALSE(Handler().SendCommand(nowhere, 0, false));
    EXPECT_EQ(ipc->SentCommands().size(), 2u);
}

TEST_F(IPCHandlerTest, AnInterruptionIsReportedOnlyWhileTheTransportCanBringThePartnerBack)
{
    const rdhelper::ParticipantIdentifier participant(7, 8);
    // No transport: nothing to wait for.
    Handler().ReportConnectionInterrupted(participant);
    EXPECT_TRUE(Sent(2, IPCHandler::kTypeConnectionState).empty());

    auto transport = std::make_shared<rdtest::SilentRemoteSession>(rdasiolib::RemoteSession::Dir_Incoming);
    session->RemoteSession = transport;
    // Neither on the router's carrier nor on a live direct one.
    transport->GetCarrierContainer().SetTransitioning(true);
    Handler().ReportConnectionInterrupted(participant);
    EXPECT_TRUE(Sent(2, IPCHandler::kTypeConnectionState).empty());
    // A direct carrier still carries it.
    transport->AddCarrier(std::make_shared<SlotCarrier>(transport, rdhelper::CarrierType::UdpToPartner));
    Handler().ReportConnectionInterrupted(participant);
    // On the router's carrier again.
    transport->GetCarrierContainer().SetTransitioning(false);
    Handler().ReportConnectionInterrupted(participant);
    // The restored state needs no transport at all.
    session->RemoteSession.reset();
    Handler().ReportConnectionRestored(participant);

    const auto states = Sent(2, IPCHandler::kTypeConnectionState);
    // Five calls give three reports: two interruptions with state 1 and one restoration with state
    // 0. The ASSERT also keeps the loop inside the three expected values.
    ASSERT_EQ(states.size(), 3u);
    const uint8_t expected[] = {1, 1, 0};
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].command.GetParamU8(1).value, expected[i]) << i;
        // The participant travels as a buffer in parameter 2 and must come back equal after
        // decoding.
        EXPECT_EQ(rdhelper::ParticipantIdentifier::FromBuffer(states[i].command.GetParam(2)), participant) << i;
        EXPECT_EQ(states[i].processTypeMask, IPCHandler::kBothProcesses) << i;
        EXPECT_TRUE(states[i].noQueue) << "never kept for a process that is not there";
    }
}

TEST_F(IPCHandlerTest, TheEndOfASessionTheRouterRefusedTellsTheGuiWhy)
{
    struct Case {
        uint32_t endReason;
        bool passwordTried;
        const wchar_t* text;
    };
    // End reason 17 gives two different texts, depending on whether a password had been tried:
    // blocked by the router if not, failed authentication if so. Reason 3 stands for an end that
    // the GUI gets no text for, marked by a null pointer.
    const Case cases[] = {
        {17, false, L"IDS_STATUS_BLOCKED_BY_ROUTER"},
        {17, true, L"IDS_STATUS_AUTHENTICATIONFAILED"},
        {3, false, nullptr},
    };
    for (const Case& c : cases) {
        auto ended = registry.CreateSession(0);
        ended->OSSessionID = kOSSession;
        // TransportWithEnd and Handler() both work on the fixture's member, so each case puts its
        // own new session there. No end reason or login attempt carries over from the case before.
        session = ended;
        const auto transport = TransportWithEnd(rdhelper::CarrierType::UdpToPartner, c.endReason);
        session->IsMeeting = true;
        if (c.passwordTried)
            session->MeetingRouterAuthenticationMember->Received_RouterAuthentication(BCommand(4, 8));
        // The recorder is shared by all cases, so the test compares with the count before the
        // shutdown. In the last case the two earlier texts are still there and the number must
        // stay the same.
        const std::size_t before = Sent(1, rdnetwork::CInterProcessNetwork::kControlStatusMessage).size();
        Handler().OnSessionShutdown();
        const auto texts = Sent(1, rdnetwork::CInterProcessNetwork::kControlStatusMessage);
        ASSERT_EQ(texts.size(), before + (c.text ? 1 : 0)) << c.endReason;
        if (!c.text)
            continue;
        // Reached only when a text is expected. Without the early continue, a case with no text
        // would look at the message of the case before it.
        const auto& text = texts.back();
        EXPECT_EQ(text.command.GetParamString(1).value, c.text);
        EXPECT_EQ(text.command.GetParamU32(2).value, 2u) << "an error";
        EXPECT_EQ(text.processTypeMask, IPCHandler::kGuiProcess);
        EXPECT_EQ(text.session, kOSSession);
    }
}

TEST(GUIStateBeaconNetwork, ARaisedBeaconShowsItsStateWhileItLivesAndAnotherNeverShowsAnything)
{
    // This test runs without the fixture, so it installs the recorder itself and has to clear the
    // singleton itself.
    const auto ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::InterProcessNetworkInstance.Set(ipc);
    using Beacon = rdnetwork::CGUIStateBeaconNetwork;
    { Beacon quiet(Beacon::kKindConnecting, 0, kOSSession, false); }
    // Checked after the block has closed, so this covers both the construction and the destruction
    // of a beacon that was not raised.
    EXPECT_TRUE(ipc->SentCommands().empty());
    { Beacon raised(Beacon::kKindConnecting, 0, kOSSession, true); }
    const auto sent = ipc->SentCommands();
    // Cleared before the first ASSERT, because a failing ASSERT leaves the function at once and
    // would leave this recorder installed for later tests. The commands were copied out
    // beforehand.
    rdnetwork::InterProcessNetworkInstance.Reset();
    ASSERT_EQ(sent.size(), 2u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The beacon lived only for its one-line block: the first command, state 1, was sent while
        // raising it and the second, state 0, when it was destroyed.
        EXPECT_EQ(sent[i].command.GetParamU8(Beacon::kParamState).value, i == 0 ? 1 : 0);
        EXPECT_EQ(sent[i].processTypeMask, IPCHandler::kGuiProcess);
        EXPECT_EQ(sent[i].session, kOSSession);
        EXPECT_FALSE(sent[i].noQueue) << "a GUI that connects later learns it in order";
    }
}

// The IPC server on a loopback port with this user's desktop process connecting late.
TEST(IPCHandlerOverTheServer, WhatWaitedForTheProcessesOfAnEndedSessionIsNeverDelivered)
{
    const auto settings = std::make_shared<rdnetwork::MachineSettings>();
    // Port 0 lets the system choose a free port, so the test does not collide with a service
    // already running. The real port is read back with GetPort() after the start.
    settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
    rdnetwork::MachineSettingsInstance.Set(settings);
    const auto terminal = std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    rdnetwork::CTerminalServer::SetInstance(terminal);
    const auto server = std::make_shared<rdnetwork::CInterProcessNetwork>();
    rdnetwork::InterProcessNetworkInstance.Set(server);
    server->Start(rdnetwork::kNetworkModeStandAlone);
    ASSERT_NE(server->GetPort(), 0);
    // The sessions are placed in the current user's session number because the test's desktop
    // process connects as this user, and waiting commands have to match it.
    const int user = static_cast<int>(rdhelper::GetCurrentUserID());
    {
        // The inner block makes the desktop process, both sessions and the registry go away before
        // the server is stopped and the singletons are cleared.
        rdnetwork::RDSessionInformationManager registry;
        const auto ended = registry.CreateSession(0);
        const auto kept = registry.CreateSession(0);
        for (const auto& one : {ended, kept}) {
            // Both sessions share one OS session and one target process. Only the session ID tells
            // their waiting commands apart, so dropping by user or process would lose the kept one
            // as well.
            one->OSSessionID = user;
            BCommand command(40, BCommand::ClassSessionControl);
            // False means not delivered now, as no desktop process is connected yet. With noQueue
            // false the command waits instead, which the arrival of the kept session's command
            // proves below.
            EXPECT_FALSE(one->IPCHandlerMember->SendCommand(command, IPCHandler::kDesktopProcess, false));
        }
        // Only this session ends, and it does so before the process connects. Its waiting command
        // must be gone by then.
        ended->IPCHandlerMember->OnSessionShutdown();

        rdtest::RecordingLocalProcess desktop(IPCHandler::kDesktopProcess);
        ASSERT_TRUE(desktop.Connect(server->GetPort()));
        // What waited arrives in order: the ended session's first, had it been kept.
        const auto sessions = [&] {
            std::vector<uint32_t> ids;
            // Other commands may reach a process that connects, so only those of type 40, the ones
            // sent above, are counted.
            for (const auto& received : desktop.ReceivedCommands())
                if (received.command.GetType() == 40)
                    ids.push_back(received.command.GetParamU32(BCommand::ParamSessionId).value);
            return ids;
        };
        // Delivery is asynchronous, so the test waits for the first arrival. That is enough: the
        // ended session's command was queued first and would already be in the list in front of
        // the kept one.
        EXPECT_TRUE(rdtest::Eventually([&] { return !sessions().empty(); }));
        EXPECT_EQ(sessions(), std::vector<uint32_t>{kept->RDSessionID});
    }
    // The server stops while the singletons are still set. They are cleared afterwards, in the
    // reverse of the order in which they were installed.
    server->Stop();
    rdnetwork::InterProcessNetworkInstance.Reset();
    rdnetwork::CTerminalServer::SetInstance(nullptr);
    rdnetwork::MachineSettingsInstance.Reset();
}

} // namespace
