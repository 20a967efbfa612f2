/*
 * Runs the network side's IPC server on a real loopback port and checks how it admits local
 * processes, routes and queues commands, and reacts when a process leaves. Its peers come in three
 * kinds: well-behaved recording processes, one that falls silent after authenticating, and a raw
 * socket that can break the protocol. The fixture installs the settings, session table, registry
 * and server as process-wide instances and starts the server stand-alone. A peer passes the
 * challenge exchange, announces its type with Control_InitIPC, receives settings and a response,
 * and counts as ready after Control_IPC_Connected. The server works asynchronously, so tests wait
 * for a reply, a log line or a state before they check that something did not happen.
 */
#include "network/CInterProcessNetwork.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcFrame.h"
#include "ipc/IpcHandshake.h"
#include "ipc/LaunchJobPaths.h"
#include "ipc/ProcessControl.h"
#include "ipc/UserIdentity.h"
#include "platform/MonotonicClock.h"
#include "platform/ProcessIdentity.h"
#include "platform/PackageInstaller.h"
#include "platform/SystemdControl.h"
#include "platform/UserAccount.h"
#include "network/CCommandReceiver.h"
#include "network/CTerminalServer.h"
#include "network/ConnectionGuard.h"
#include "network/IPCHandler.h"
#include "network/IRDClock.h"
#include "network/IpcCommandRouter.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDRouterClockSubscriptions.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "session/CIPCMessageBox.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingLocalProcess.h"
#include "support/RecordingProgram.h"
#include "support/ScratchFolder.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/signal.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::CInterProcessNetwork;
using rdtest::RecordingLocalProcess;

// Process types are bits of a destination mask: 2 | 4 = 6 addresses GUI and desktop together. Bit
// 1 stands for the service itself, which is why the expected masks below contain 1u even where no
// process is connected.
constexpr uint32_t kGui = 2;
constexpr uint32_t kDesktop = 4;
// An OS session without processes. It has to differ from the ID of the user running the tests,
// since that ID is the OS session of the connecting peers.
constexpr int kElsewhere = 4242;

// Parameter 252 carries the RD session ID. Where no such session exists, the tests use it as a
// serial number, which SessionIdsOf reads back to show what arrived and in which order.
BCommand SessionCommand(uint32_t rdSessionId, uint8_t type = 50)
{
    BCommand command(type, BCommand::ClassSessionControl);
    command.SetParamU32(252, rdSessionId);
    return command;
}

// Gives one entry per received command, whatever its type, in the order of arrival; repeated IDs
// stay repeated, so double deliveries become visible.
std::vector<uint32_t> SessionIdsOf(const RecordingLocalProcess& process)
{
    std::vector<uint32_t> ids;
    for (const auto& received : process.ReceivedCommands())
        ids.push_back(received.command.GetParamU32(252).value);
    return ids;
}

// A local process that passes the challenge exchange over loopback TCP and then sends nothing,
// never announcing itself with Control_InitIPC.
class SilentAfterAuthentication {
public:
    explicit SilentAfterAuthentication(uint16_t port)
    {
        using namespace rdinterprocessbase;
        // The callback holds the shared state by value and not this object, so an event that comes
        // while the object is being destroyed still finds valid flags.
        connector = rdhelper::CTcpProcessConnector::Create(
            [state = state](const std::weak_ptr<rdhelper::CProcessConnector>& weak,
                            rdhelper::CProcessConnector::EventFuncError event) {
                // An error event and a connector that no longer exists are treated alike: both
                // mark the connection as closed.
                const auto self = weak.lock();
                if (event != rdhelper::CProcessConnector::EventNoError || !self) {
                    state->closed = true;
                    return;
                }
                // The first event without an error opens the exchange. std::exchange makes sure
                // that later events do not send a second challenge.
                if (!std::exchange(state->helloSent, true)) {
                    const uint8_t challenge[kIpcChallengeLength] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
                    BCommand hello = MakeIpcControl(IpcControl::IPCAuth);
                    hello.SetParam(IpcAuthParam::Challenge, challenge, kIpcChallengeLength);
                    self->SendBCommand(hello);
                }
                // One event can stand for several commands, so the queue is read until it is
                // empty. After the one answer everything else is read and thrown away, which keeps
                // the connection open but silent.
                while (const auto command = self->ReadBCommand()) {
                    if (command->GetType() != IpcControl::IPCAuth || state->answered)
                        continue;
                    // The service's command carries its own challenge besides its answer to ours.
                    // The reply is computed over that challenge with the client's constant; the
                    // service's answer is not checked here.
                    const IpcDigest digest = IpcAuthAnswer(command->GetParam(IpcAuthParam::Challenge),
                                                           GetIpcAuthConstant(IpcAuthConstantKind::Client));
                    BCommand reply = MakeIpcControl(IpcControl::IPCAuth);
                    reply.SetParam(IpcAuthParam::Answer, digest.data(), int32_t(digest.size()));
                    self->SendBCommand(reply);
                    state->answered = true;
                }
            });
        connector->StartClient(port, true, 0x7F000001);
    }
    // Closing the connector on destruction gives the place in the server's per-session count back,
    // which the test of the connection bound relies on.
    ~SilentAfterAuthentication() { connector->Close(rdhelper::CProcessConnector::EventNoError); }

    bool Answered() const { return state->answered; }
    bool Closed() const { return state->closed; }

private:
    struct State {
        // Touched by the connector's callback alone, so a plain bool will do; the two flags below
        // are also read by the test's thread and are therefore atomic.
        bool helloSent = false;
        std::atomic<bool> answered{false};
        std::atomic<bool> closed{false};
    };
    // Has its initialiser here, so it exists before the constructor's body runs and the callback
    // copies it.
    const std::shared_ptr<State> state = std::make_shared<State>();
    std::shared_ptr<rdhelper::CTcpProcessConnector> connector;
};

// The server with its online decision counted rather than made, so that no test takes the
// network side online or offline.
class CountingOnlineDecisions : public CInterProcessNetwork {
public:
    // Replaces only the act of going online or offline. ShouldBeOnline() is inherited unchanged,
    // so the decision itself can still be tested on this class.
    void UpdateOnlineState() override { ++decisions; }
    // Atomic because the server may ask for the decision on its own thread while the test reads
    // the count.
    std::atomic<int> decisions{0};
};

// The network side's IPC server on a loopback port the system picks, with the stand-ins of this
// user's GUI and desktop processes connecting to it over TCP; the user's ID is the OS session.
class InterProcessServerTest : public ::testing::Test {
protected:
    InterProcessServerTest()
    {
        // Port 0 lets the system choose a free one. It has to be set before Start, and peers ask
        // GetPort() for the port that was really opened.
        settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::InterProcessNetworkInstance.Set(server);
        server->Start(rdnetwork::kNetworkModeStandAlone);
    }
    ~InterProcessServerTest() override
    {
        // The server stops first, while the registry, session table and settings that its handlers
        // use are still installed.
        server->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // Registers a session under an ID that the registry chooses, as 0 asks for none in particular;
    // tests read it back from RDSessionID. The OS session decides which local processes the record
    // belongs to.
    std::shared_ptr<rdnetwork::RDSessionInformation> Record(int osSession)
    {
        auto session = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
        session->OSSessionID = osSession;
        session->Direction = 4;
        return session;
    }

    const int user = static_cast<int>(rdhelper::GetCurrentUserID());
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    // The callback names the console's session. With -1 no user of these tests is at the console;
    // tests that need a console user install a table of their own.
    std::shared_ptr<rdnetwork::CTerminalServer> terminal = std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    std::shared_ptr<CountingOnlineDecisions> server = std::make_shared<CountingOnlineDecisions>();
};

TEST_F(InterProcessServerTest, WhatFindsNoProcessWaitsForOneOfItsType)
{
    ASSERT_NE(server->GetPort(), 0);
    rdtest::ScratchFolder folder;
    // The recording process also writes what it receives to this file, a line per command; the
    // last check of the test reads the first line.
    const std::string record = (folder.Path() / "record").string();
    RecordingLocalProcess gui(kGui, record);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    EXPECT_EQ(server->GetProcessTypesOfOSSession(user), 1u | kGui);

    // Mask 6 addresses both types. The GUI gets the command at once and the part for the desktop
    // waits, so the return value is false although one process has it.
    BCommand both = SessionCommand(1);
    EXPECT_FALSE(server->SendBCommand(both, 6, user, false)) << "the desktop process has not come";
    // SendBCommand gives the caller's own command object a request number if it has none, which is
    // why the commands here are named variables.
    EXPECT_NE(both.GetParamU32(BCommand::ParamRequestId).value, 0u);
    ASSERT_TRUE(gui.WaitForCommands(1));
    BCommand kept = SessionCommand(2);
    EXPECT_FALSE(server->SendBCommand(kept, kDesktop, user, false));
    BCommand dropped = SessionCommand(3);
    EXPECT_FALSE(server->SendBCommand(dropped, kDesktop, user, false));
    // Takes back what waits for RD session 3 alone; commands 1 and 2 in the same queue stay.
    server->DropQueuedCommands(user, 3);
    BCommand noQueue = SessionCommand(4);
    // With the last argument true the command is not kept for later, so nothing remains undone and
    // the result is true. A command to all OS sessions is likewise not kept, as there is no one
    // session to wait for.
    EXPECT_TRUE(server->SendBCommand(noQueue, kDesktop, user, true));
    BCommand everywhere = SessionCommand(5);
    EXPECT_TRUE(server->SendBCommand(everywhere, kDesktop, CInterProcessNetwork::kAllSessions, false));

    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(desktop.Connect(server->GetPort()));
    // Sent before or after the desktop process reports itself ready: either way behind what waited.
    BCommand after = SessionCommand(6);
    server->SendBCommand(after, kDesktop, user, false);
    // Of six commands three may arrive: 3 was taken back, 4 was sent without queueing and 5 went
    // to all sessions. The late 6 must stand behind 1 and 2.
    ASSERT_TRUE(desktop.WaitForCommands(3));
    EXPECT_EQ(SessionIdsOf(desktop), (std::vector<uint32_t>{1, 2, 6})) << "what waited, in order, then the new";
    const auto first = desktop.ReceivedCommands().front();
    // Command 1 was sent with mask 6, but this process receives it with its own bit, 4.
    EXPECT_EQ(first.mask, kDesktop);
    EXPECT_EQ(first.session, user);

    EXPECT_EQ(server->GetProcessTypesOfOSSession(user), 1u | kGui | kDesktop);
    EXPECT_EQ(server->GetProcessTypesOfOSSession(CInterProcessNetwork::kAllSessions), 1u | kGui | kDesktop);
    // A session without a process still reports 1, the bit of the service itself.
    EXPECT_EQ(server->GetProcessTypesOfOSSession(kElsewhere), 1u);
    EXPECT_EQ(SessionIdsOf(gui), std::vector<uint32_t>{1});
    std::ifstream lines(record);
    std::string line;
    std::getline(lines, line);
    // Shows what goes over the wire: mask 2 for this receiver, class 2, type 50, and two
    // parameters besides the 252 that the test set.
    EXPECT_EQ(line, "recv mask=2 session=" + std::to_string(user) + " CC=2 CT=50 252=1 params=252,254,255");
}

TEST_F(InterProcessServerTest, TheLinksOwnControlCommandsNeverWait)
{
    struct Case {
        uint8_t type;
        uint32_t mask;
        bool taken;
    };
    // No desktop process of that OS session was started: Control_TerminateProcess has none to wait for.
    const Case cases[] = {
        {1, kDesktop, true}, {2, kGui, true}, {12, kDesktop, true}, {12, kGui | kDesktop, true}, {7, kGui, false},
    };
    // No process of this OS session exists, so nothing can be delivered, and the result tells
    // whether a command was let go (true) or kept (false). The row with type 7 shows that an
    // ordinary control command still waits.
    for (const Case& c : cases) {
        BCommand command(c.type, BCommand::ClassIpcControl);
        EXPECT_EQ(server->SendBCommand(command, c.mask, kElsewhere, false), c.taken) << int(c.type) << " " << c.mask;
    }
}

TEST_F(InterProcessServerTest, OnlyTheNewestWaitingCommandsAreKept)
{
    rdtest::LogCapture log;
    // Ten more than fit, with IDs counting from 0. The oldest make room, so 0 to 9 are lost and 10
    // to sent - 1 remain.
    const uint32_t sent = CInterProcessNetwork::kMaxQueuedCommands + 10;
    for (uint32_t i = 0; i < sent; ++i) {
        BCommand command = SessionCommand(i);
        server->SendBCommand(command, kDesktop, user, false);
    }
    // Ten dropped, in a few lines and a summary.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the oldest is dropped"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(desktop.Connect(server->GetPort()));
    ASSERT_TRUE(desktop.WaitForCommands(CInterProcessNetwork::kMaxQueuedCommands));
    const auto ids = SessionIdsOf(desktop);
    // WaitForCommands returns once enough have come; the exact size shows that none of the dropped
    // ones came as well.
    ASSERT_EQ(ids.size(), CInterProcessNetwork::kMaxQueuedCommands);
    EXPECT_EQ(ids.front(), 10u);
    EXPECT_EQ(ids.back(), sent - 1);
}

// A partner that makes its session send to a process that has not come yet fills only its own
// session's share of the waiting commands: another session's announcement still gets through.
TEST_F(InterProcessServerTest, OneSessionsFloodDoesNotPushAnotherSessionsWaitingCommandsOut)
{
    // Both records belong to the same OS session and share its queue, so the RD session ID is what
    // tells the two senders apart.
    const auto announced = Record(user);
    const auto flooding = Record(user);
    // The 0 is a placeholder: the session's handler puts in its own RD session ID, by which the
    // arrivals are counted below.
    BCommand announcement = SessionCommand(0, rdnetwork::SessionControl::kTypeIncomingSession);
    EXPECT_FALSE(announced->IPCHandlerMember->SendCommand(announcement, kDesktop, false));
    // What a partner makes its session send its processes, far more of it than is kept.
    for (std::size_t i = 0; i < CInterProcessNetwork::kMaxQueuedCommands + 10; ++i) {
        BCommand relayed = SessionCommand(0, 40);
        flooding->IPCHandlerMember->SendCommand(relayed, kDesktop, false);
    }

    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(desktop.Connect(server->GetPort()));
    // Counts the arrivals of one session. It reads the record anew at each call, so it can be
    // polled while deliveries are still coming in.
    const auto count = [&](uint32_t id) {
        const auto ids = SessionIdsOf(desktop);
        return std::count(ids.begin(), ids.end(), id);
    };
    EXPECT_TRUE(rdtest::Eventually([&] { return count(announced->RDSessionID) == 1; }));
    // Delivered in the order they waited: the flood's share may still be on its way.
    EXPECT_TRUE(rdtest::Eventually([&] { return count(flooding->RDSessionID) > 0; }));
    // Had the flood been allowed the whole queue, kMaxQueuedCommands of its commands would have
    // waited and the earlier announcement would have been the first to go.
    EXPECT_LT(count(flooding->RDSessionID), std::ptrdiff_t(CInterProcessNetwork::kMaxQueuedCommands));
}

TEST_F(InterProcessServerTest, ASessionCommandReachesOnlyASessionOfTheSendersOSSession)
{
    rdtest::LogCapture log;
    const auto own = Record(user);
    const auto foreign = Record(kElsewhere);
    RecordingLocalProcess gui(kGui);
    ASSERT_TRUE(gui.Connect(server->GetPort()));

    // The request for the foreign session goes first on the same connection. Commands of one
    // connection are handled in order, so the report on the own session shows that the foreign
    // request has been dealt with.
    BCommand terminateForeign = SessionCommand(foreign->RDSessionID, 4);
    gui.SendToService(terminateForeign);
    BCommand terminateOwn = SessionCommand(own->RDSessionID, 4);
    terminateOwn.SetParamU32(6, 2);
    gui.SendToService(terminateOwn);

    // The own session's end report comes back; by then the foreign request was refused.
    ASSERT_TRUE(gui.WaitForCommands(1));
    const BCommand report = gui.ReceivedCommands().front().command;
    EXPECT_EQ(report.GetType(), rdnetwork::SessionControl::kTypeEndReport);
    EXPECT_EQ(report.GetParamU32(252).value, own->RDSessionID);
    EXPECT_EQ(report.GetParamU8(3).value, 1);
    // The two checks belong together: the own session has reported its end, while the foreign one
    // has not even begun to end.
    EXPECT_TRUE(own->SessionControlMember->IsEndReported());
    EXPECT_FALSE(foreign->SessionControlMember->IsEndedLocally());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "of OS session 4242; refused"), 1);
}

TEST_F(InterProcessServerTest, CommandsForAnotherOSSessionsSessionCostAFewLogLines)
{
    rdtest::LogCapture log;
    const auto own = Record(user);
    const auto foreign = Record(kElsewhere);
    RecordingLocalProcess gui(kGui);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    // Far more than the log limiter lets through. Two kinds of refusal are provoked in turn, a
    // session control command and one meant for the partner.
    constexpr int kFlood = 200;
    for (int i = 0; i < kFlood; ++i) {
        BCommand terminateForeign = SessionCommand(foreign->RDSessionID, 4);
        gui.SendToService(terminateForeign);
        BCommand toForeignPartner(40, BCommand::ClassSession);
        toForeignPartner.SetParamU32(252, foreign->RDSessionID);
        gui.SendToService(toForeignPartner);
    }
    // A permitted request at the end serves as a marker: its report comes back after all 400
    // refused commands have been handled.
    BCommand terminateOwn = SessionCommand(own->RDSessionID, 4);
    terminateOwn.SetParamU32(6, 2);
    gui.SendToService(terminateOwn);
    ASSERT_TRUE(gui.WaitForCommands(1));
    EXPECT_FALSE(foreign->SessionControlMember->IsEndedLocally());
    const auto lines = log.Lines();
    // Each kind of refusal has an allowance of its own: 200 of one kind leave kLinesPerWindow
    // lines, and so do the 200 of the other.
    EXPECT_EQ(rdtest::CountContaining(lines, "of OS session 4242; refused"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    const std::string refused = "CInterProcessNetwork::ProcessRDCommand(): command from session " +
                                std::to_string(user) + ", should be 4242; cmdtype=40";
    EXPECT_EQ(rdtest::CountContaining(lines, refused), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// A connect request makes a session creator of the GUI's OS session, whose answer comes back on
// the request's own link: here a refusal for want of a partner, then that session's end.
TEST_F(InterProcessServerTest, AConnectRequestIsAnsweredOnItsLink)
{
    RecordingLocalProcess gui(kGui);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    BCommand request(2, BCommand::ClassSessionControl);
    // The number comes back in ParamAnsweredRequest, which is how the process matches an answer to
    // the request it sent.
    request.SetParamU32(BCommand::ParamRequestId, 31337);
    request.SetParamU32(13, 1);
    gui.SendToService(request);

    // Two commands are due and their order matters: first the refusal, then the end of the session
    // that was created for the request.
    ASSERT_TRUE(gui.WaitForCommands(2));
    const auto received = gui.ReceivedCommands();
    EXPECT_EQ(received[0].command.GetType(), 2);
    EXPECT_EQ(received[0].command.GetParamString(8).value, L"InvalidParameter");
    EXPECT_EQ(received[0].command.GetParamU32(BCommand::ParamAnsweredRequest).value, 31337u);
    EXPECT_EQ(received[1].command.GetType(), rdnetwork::SessionControl::kTypeEndReport);
    EXPECT_EQ(received[1].session, user);
}

TEST_F(InterProcessServerTest, AGuiThatLeavesUnexpectedlyTakesItsSessionsAlong)
{
    const auto session = Record(user);
    {
        RecordingLocalProcess gui(kGui);
        ASSERT_TRUE(gui.Connect(server->GetPort()));
        // Announces that this GUI's leaving is wanted, so the session outlives it.
        server->SetDisconnectExpected(user, kGui, true);
        gui.Disconnect();
        // The check after this is that nothing happened, so the test first waits until the server
        // has noticed the departure; otherwise it would pass too early.
        ASSERT_TRUE(rdtest::Eventually([&] { return server->GetProcessTypesOfOSSession(user) == 1u; }));
        EXPECT_FALSE(session->SessionControlMember->IsEndedLocally());
    }
    // The expectation given for the first GUI does not cover this one: it leaves without notice
    // and takes the still running session along.
    RecordingLocalProcess gui(kGui);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    gui.Disconnect();
    EXPECT_TRUE(rdtest::Eventually([&] { return session->SessionControlMember->IsEndReported(); }));
}

TEST_F(InterProcessServerTest, AProcessAnnouncesItsTypeOnceAndCannotBecomeADesktopProcessLater)
{
    using namespace rdinterprocessbase;
    rdtest::LogCapture log;
    const auto session = Record(user);
    RecordingLocalProcess gui(kGui);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    // Apart from the changed type this is a valid announcement for this process, so what is turned
    // down is the repetition and not one of its fields.
    BCommand again = MakeIpcControl(IpcControl::InitIPC);
    again.SetParamU32(InitIpcParam::ProcessId, static_cast<uint32_t>(rdplatform::CurrentProcessId()));
    again.SetParamU32(InitIpcParam::ProcessType, kDesktop);
    again.SetParamU8(InitIpcParam::RunsAsRoot, rdhelper::IsCurrentUserRootUser() ? 1 : 0);
    again.SetParamU32(InitIpcParam::UserId, rdhelper::GetCurrentUserID());
    SetIpcVersion(again, InitIpcParam::VersionMajor, InitIpcParam::VersionMinor, InitIpcParam::VersionBuild);
    gui.SendToService(again);
    // Waits for either outcome, the log line or a changed process mask. If the server did accept
    // the new type, the wait ends at once and the next check reports it.
    ASSERT_TRUE(rdtest::Eventually([&] {
        return server->GetProcessTypesOfOSSession(user) != (1u | kGui) ||
               rdtest::CountContaining(log.Lines(), "announced itself again") == 1;
    }));
    EXPECT_EQ(server->GetProcessTypesOfOSSession(user), 1u | kGui);
    EXPECT_FALSE(terminal->HasDesktopProcess(user));
    // It is still the GUI: its leaving takes its sessions along.
    gui.Disconnect();
    EXPECT_TRUE(rdtest::Eventually([&] { return session->SessionControlMember->IsEndReported(); }));
}

TEST_F(InterProcessServerTest, AProcessIsOfTheUserTheKernelNamesAndOnlySoManyAreKept)
{
    // Claims to belong to user + 1 while the connection comes from the user running the test.
    // Neither of the two OS sessions may gain a process from it.
    RecordingLocalProcess impostor(kGui, {}, user + 1);
    EXPECT_FALSE(impostor.Connect(server->GetPort()));
    EXPECT_EQ(server->GetProcessTypesOfOSSession(user + 1), 1u);
    EXPECT_EQ(server->GetProcessTypesOfOSSession(user), 1u);

    std::vector<std::unique_ptr<RecordingLocalProcess>> kept;
    for (std::size_t i = 0; i < CInterProcessNetwork::kMaxConnectionsPerOSSession; ++i) {
        // Types alternate, desktop for even and GUI for odd i: the bound counts connections of an
        // OS session together, not per type.
        kept.push_back(std::make_unique<RecordingLocalProcess>(i % 2 ? kGui : kDesktop));
        ASSERT_TRUE(kept.back()->Connect(server->GetPort())) << i;
    }
    RecordingLocalProcess oneTooMany(kGui);
    EXPECT_FALSE(oneTooMany.Connect(server->GetPort()));
}

// Processes that authenticate and then never announce themselves are not held without a bound:
// they count against their OS session's connections like announced ones.
TEST_F(InterProcessServerTest, ConnectionsThatAuthenticateAndStaySilentAreBoundedPerOSSession)
{
    constexpr std::size_t kExtra = 4;
    std::vector<std::unique_ptr<SilentAfterAuthentication>> silent;
    for (std::size_t i = 0; i < CInterProcessNetwork::kMaxConnectionsPerOSSession + kExtra; ++i) {
        silent.push_back(std::make_unique<SilentAfterAuthentication>(server->GetPort()));
        // Each connection's fate is settled before the next one opens. They are therefore admitted
        // in index order, and the ones over the bound are the last four.
        ASSERT_TRUE(rdtest::Eventually([&] { return silent.back()->Answered() || silent.back()->Closed(); })) << i;
    }
    const auto closed = [&] {
        return std::count_if(silent.begin(), silent.end(), [](const auto& one) { return one->Closed(); });
    };
    // Exactly the surplus is closed. The loop after it checks that the earlier connections stayed
    // open, so the server did not make room by dropping an old one.
    EXPECT_TRUE(rdtest::Eventually([&] { return closed() == std::ptrdiff_t(kExtra); })) << closed();
    for (std::size_t i = 0; i < CInterProcessNetwork::kMaxConnectionsPerOSSession; ++i)
        EXPECT_FALSE(silent[i]->Closed()) << i;

    RecordingLocalProcess refused(kGui);
    EXPECT_FALSE(refused.Connect(server->GetPort())) << "the OS session has no room left";
    // Destroying the peers ends their connections, but the server notices that a little later.
    // Each try therefore uses a new process object until one is let in.
    silent.clear();
    EXPECT_TRUE(rdtest::Eventually([&] { return RecordingLocalProcess(kGui).Connect(server->GetPort()); }));
}

TEST_F(InterProcessServerTest, MessageBoxesAndStatusMessagesGoToTheGui)
{
    rdtest::LogCapture log;
    // Without a GUI the box is logged and dropped, not queued. Had it been kept, the GUI would get
    // it first and received[1] below would carry parameter 17.
    server->RequestMessageBox(L"IDS_TEXT", L"IDS_TITLE", user, 9);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "No GUI for message box (ID: 9)."), 1);

    RecordingLocalProcess gui(kGui);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    server->RequestMessageBox(L"IDS_TEXT", L"IDS_TITLE", user, 9);
    server->RequestMessageBox(L"IDS_TEXT", L"IDS_TITLE", user, 0);
    server->SendStatusMessage(user, CInterProcessNetwork::kStatusError, L"IDS_STATUS", L"one", L"two");
    ASSERT_TRUE(gui.WaitForCommands(3));
    const auto received = gui.ReceivedCommands();
    using Ids = std::vector<uint8_t>;
    EXPECT_EQ(RecordingLocalProcess::ParameterIds(received[0].command), (Ids{1, 17, 18, 19, 254, 255}));
    EXPECT_EQ(received[0].command.GetParamString(19).value, L"IDS_TEXT");
    EXPECT_EQ(received[0].command.GetParamU32(17).value, 9u);
    // A box ID of 0 means none, and parameter 17 is then left out instead of being sent as 0.
    EXPECT_EQ(RecordingLocalProcess::ParameterIds(received[1].command), (Ids{1, 18, 19, 254, 255}));
    EXPECT_EQ(received[2].command.GetType(), CInterProcessNetwork::kControlStatusMessage);
    EXPECT_EQ(RecordingLocalProcess::ParameterIds(received[2].command), (Ids{1, 2, 3, 4, 254, 255}));
    EXPECT_EQ(received[2].command.GetParamU32(2).value, CInterProcessNetwork::kStatusError);
}

// A process that leaves is announced to the others of its OS session, which end what they wait
// for from it: a desktop process's modal message box whose GUI goes away returns no button
// instead of waiting for ever.
TEST_F(InterProcessServerTest, TheOthersOfAnOSSessionLearnThatAProcessLeft)
{
    RecordingLocalProcess gui(kGui);
    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    ASSERT_TRUE(desktop.Connect(server->GetPort()));
    // The desktop process learns of the GUI through its link, after both have connected. The box
    // is addressed to the GUI, so the test waits until that bit is known.
    ASSERT_TRUE(rdtest::Eventually([&] { return (desktop.GetLink()->GetDestinationMask(true) & kGui) != 0; }));
    // The message box sends through this process-wide instance. Pointing it at the desktop's link
    // makes this test process act as the desktop process.
    rdshared::InterProcessSharedInstance.Set(desktop.GetLink());
    const auto box = rdshared::CIPCMessageBox::Create(rdshared::TextKey(L"IDS_CONNECT_TO_OLD_RONDELMARK_CAPTION"),
                                                      rdshared::TextKey(L"IDS_CONNECT_TO_OLDER_RONDELMARK"), 1, 0, 0,
                                                      0, 0, rdshared::IMessageBox::NoButton);
    // ShowModal blocks until the box is answered or cancelled, so it runs on another thread; the
    // copied pointer keeps the box alive for that time.
    auto shown = std::async(std::launch::async, [box] { return box->ShowModal(); });
    ASSERT_TRUE(gui.WaitForCommands(1));
    EXPECT_EQ(gui.ReceivedCommands()[0].command.GetType(), rdshared::CIPCMessageBox::RequestType);

    gui.Disconnect();
    // A future from std::async waits for its task when it is destroyed. Leaving the test with the
    // box still open would block there, so the link is cut before the failure is reported.
    const bool ended = shown.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended)
        desktop.Disconnect(); // ends the wait, so that the test fails rather than hangs
    ASSERT_TRUE(ended);
    EXPECT_EQ(shown.get(), rdshared::IMessageBox::NoButton);
    rdshared::InterProcessSharedInstance.Reset();
    // The wait may end on the cancellation before the link has recorded the notice that caused it.
    ASSERT_TRUE(desktop.WaitForCommands(1));
    const auto received = desktop.ReceivedCommands();
    // The desktop process gets one command, the notice; its ProcessType names the process that
    // left, not the receiver.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].command.GetType(), rdinterprocessbase::IpcControl::DisconnectIPC);
    EXPECT_EQ(received[0].command.GetParamU32(rdinterprocessbase::DisconnectIpcParam::ProcessType).value, kGui);
    // The notice also clears the GUI's bit in the desktop's view of who is there, while its own
    // connection stays up.
    EXPECT_TRUE(rdtest::Eventually([&] { return (desktop.GetLink()->GetDestinationMask(true) & kGui) == 0; }));
    EXPECT_FALSE(desktop.IsDisconnected());
}

// A second process of a type that leaves, a stray one or a GUI started again, must not make the
// others of the OS session take the type for gone while one of it stays.
TEST_F(InterProcessServerTest, NoLeavingNoticeWhileAProcessOfTheTypeStays)
{
    RecordingLocalProcess gui(kGui);
    RecordingLocalProcess second(kGui);
    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    ASSERT_TRUE(second.Connect(server->GetPort()));
    ASSERT_TRUE(desktop.Connect(server->GetPort()));
    ASSERT_TRUE(rdtest::Eventually([&] { return (desktop.GetLink()->GetDestinationMask(true) & kGui) != 0; }));

    // One of the two GUIs leaves, so no notice is due. That cannot be waited for, which is why a
    // process of type 8 comes and goes afterwards as a marker.
    second.Disconnect();
    // A process that leaves after it: its notice comes after any the GUI's leaving would have made.
    RecordingLocalProcess other(8);
    ASSERT_TRUE(other.Connect(server->GetPort()));
    other.Disconnect();
    ASSERT_TRUE(desktop.WaitForCommands(1));
    const auto received = desktop.ReceivedCommands();
    // The marker's notice must be the only one. A notice about the second GUI would have been sent
    // earlier and make this two.
    ASSERT_EQ(received.size(), 1u) << RecordingLocalProcess::Describe(received.back());
    EXPECT_EQ(received[0].command.GetParamU32(rdinterprocessbase::DisconnectIpcParam::ProcessType).value, 8u);
    // The desktop process must still believe that a GUI is present.
    EXPECT_NE(desktop.GetLink()->GetDestinationMask(true) & kGui, 0u);
}

// Request numbers count up: another process of the OS session must not answer the box for the GUI.
TEST_F(InterProcessServerTest, OnlyAProcessOfTheTypeAskedAnswersARequest)
{
    RecordingLocalProcess gui(kGui);
    RecordingLocalProcess stranger(8);
    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    ASSERT_TRUE(stranger.Connect(server->GetPort()));
    ASSERT_TRUE(desktop.Connect(server->GetPort()));
    ASSERT_TRUE(rdtest::Eventually([&] { return (desktop.GetLink()->GetDestinationMask(true) & kGui) != 0; }));
    rdshared::InterProcessSharedInstance.Set(desktop.GetLink());
    const auto box = rdshared::CIPCMessageBox::Create(rdshared::TextKey(L"IDS_CONNECT_TO_OLD_RONDELMARK_CAPTION"),
                                                      rdshared::TextKey(L"IDS_CONNECT_TO_OLDER_RONDELMARK"), 1, 2, 0,
                                                      0, 0, rdshared::IMessageBox::NoButton);
    auto shown = std::async(std::launch::async, [box] { return box->ShowModal(); });
    ASSERT_TRUE(gui.WaitForCommands(1));
    // Both answers below use the number of the real request, so the type of the sending process is
    // the one thing that sets the stranger's answer apart.
    const uint32_t request = gui.ReceivedCommands()[0].command.GetParamU32(BCommand::ParamRequestId).value;
    // Sends the answer straight over the given process's link to the desktop, the way a GUI's
    // reply to a box travels.
    const auto answer = [request](RecordingLocalProcess& from, int32_t button) {
        BCommand response(rdshared::CIPCMessageBox::ResponseType, BCommand::ClassIpcControl);
        response.SetParamU32(BCommand::ParamAnsweredRequest, request);
        response.SetParamInt32(rdshared::CIPCMessageBox::ParamResponseButton, button);
        from.GetLink()->SendCommand(response, kDesktop, {}, 0, false);
    };
    // The refused answer is not lost: it arrives at the desktop as an ordinary command. Waiting
    // for that shows that it was handled before the box is looked at.
    answer(stranger, 0);
    ASSERT_TRUE(desktop.WaitForCommands(1)) << "the stranger's answer reached the desktop process as a command";
    // A wait of 0 ms only asks for the state: the box must still be open after the stranger's
    // answer.
    EXPECT_NE(shown.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    // The stranger sent button 0 and the GUI sends 1, so AlternateButton as the result shows whose
    // answer counted.
    answer(gui, 1);
    const bool ended = shown.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended)
        desktop.Disconnect();
    ASSERT_TRUE(ended);
    EXPECT_EQ(shown.get(), rdshared::IMessageBox::AlternateButton);
    rdshared::InterProcessSharedInstance.Reset();
}

// The network side inside the GUI's process: the GUI's end of an in-process pair runs the same
// handshake and is then a process of this user like any other.
TEST_F(InterProcessServerTest, TheInProcessGuiRunsTheSameHandshake)
{
    using namespace rdinterprocessbase;
    // A demo machine's session password, kept enciphered like every secret of the settings.
    settings->AddProperty(L"Demo_Password", std::wstring(), 0x40000009,
                          rdhelper::PropertyType::StorageMarker256 | rdhelper::PropertyType::Text);
    // The password gets a value, so a push of all settings would include it; the count of 0 below
    // is then a real check.
    settings->SetProperty(L"Demo_Password", std::wstring(L"4711"), false, rdhelper::ChangedByLogic);
    // The event callback does nothing, because this test reads the in-process end by polling.
    const auto guiEnd = rdhelper::CIntraProcessConnector::Create([](const auto&, auto) {});
    server->ConnectInProcess(guiEnd);
    // Polls until a command is there. On a timeout it returns null, which the callers check before
    // they use the result.
    const auto next = [&] {
        std::shared_ptr<BCommand> command;
        rdtest::Eventually([&] { return (command = guiEnd->ReadBCommand()) != nullptr; });
        return command;
    };

    const uint8_t challenge[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    BCommand hello = MakeIpcControl(IpcControl::IPCAuth);
    hello.SetParam(IpcAuthParam::Challenge, challenge, 16);
    guiEnd->SendBCommand(hello);
    const auto answer = next();
    ASSERT_TRUE(answer);
    // The side that answers decides the constant: the service's answer is computed with the
    // Service constant and the reply further down with the Client constant.
    const IpcDigest expected = IpcAuthAnswer(hello.GetParam(IpcAuthParam::Challenge),
                                             GetIpcAuthConstant(IpcAuthConstantKind::Service));
    // The length is checked first, because the comparison after it reads as many bytes as the
    // expected digest has.
    ASSERT_EQ(answer->GetParam(IpcAuthParam::Answer).length, 16u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), answer->GetParam(IpcAuthParam::Answer).data.get()));

    BCommand reply = MakeIpcControl(IpcControl::IPCAuth);
    const IpcDigest digest =
        IpcAuthAnswer(answer->GetParam(IpcAuthParam::Challenge), GetIpcAuthConstant(IpcAuthConstantKind::Client));
    reply.SetParam(IpcAuthParam::Answer, digest.data(), 16);
    guiEnd->SendBCommand(reply);
    BCommand init = MakeIpcControl(IpcControl::InitIPC);
    init.SetParamU32(InitIpcParam::ProcessId, static_cast<uint32_t>(rdplatform::CurrentProcessId()));
    init.SetParamU32(InitIpcParam::ProcessType, kGui);
    init.SetParamU8(InitIpcParam::RunsAsRoot, rdhelper::IsCurrentUserRootUser() ? 1 : 0);
    init.SetParamU32(InitIpcParam::UserId, rdhelper::GetCurrentUserID());
    SetIpcVersion(init, InitIpcParam::VersionMajor, InitIpcParam::VersionMinor, InitIpcParam::VersionBuild);
    guiEnd->SendBCommand(init);
    // The machine's settings come first (settings commands, type 3), then the response; no secret
    // among them.
    std::shared_ptr<BCommand> response = next();
    std::vector<std::wstring> pushed;
    // Collects the pushed settings up to the first other command. The limit of 10000 ends the loop
    // if the pushes never stop; inside it the counter hides the fixture's member of the same name.
    for (int settings = 0; response && response->GetType() == 3 && settings < 10000; ++settings) {
        pushed.push_back(response->GetParamString(rdhelper::Settings::ParamKey).value);
        response = next();
    }
    EXPECT_FALSE(pushed.empty());
    EXPECT_EQ(std::count(pushed.begin(), pushed.end(), L"Demo_Password"), 0);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetType(), IpcControl::InitIPCResponse);
    // The response already counts the process it is sent to: 1 for the service plus 2 for this
    // GUI.
    EXPECT_EQ(response->GetParamU32(InitIpcResponseParam::RunningProcesses).value, 1u | kGui);
    EXPECT_EQ(server->GetProcessTypesOfOSSession(user), 1u | kGui);

    // Kept until the GUI reports itself ready.
    BCommand forGui = SessionCommand(8);
    // The GUI is connected and announced, yet the command waits: delivery starts with
    // Control_IPC_Connected, not with the response.
    EXPECT_FALSE(server->SendBCommand(forGui, kGui, user, false));
    BCommand connected = MakeIpcControl(IpcControl::IPCConnected);
    // Mask 1 addresses the service itself, so it acts on the command instead of passing it on.
    connected.SetParamU32(BCommand::ParamDestinationMask, 1);
    guiEnd->SendBCommand(connected);
    const auto delivered = next();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->GetParamU32(252).value, 8u);
}

// A local process spoken for byte by byte over a plain loopback socket: it frames what the test
// gives it, can send bytes no link would, and reads what the service sends back.
class RawIpcPeer {
public:
    // Connects in the constructor and blocks until that is done. A failure does not throw; it has
    // to be asked for with IsConnected().
    explicit RawIpcPeer(uint16_t port) : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawIpcPeer()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    RawIpcPeer(const RawIpcPeer&) = delete;
    RawIpcPeer& operator=(const RawIpcPeer&) = delete;

    bool IsConnected() const { return m_connected; }

    // send() may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a connection
    // the service has closed into an error instead of a SIGPIPE that would end the test program;
    // the error ends the sending quietly.
    void SendBytes(const void* bytes, std::size_t count)
    {
        const auto* at = static_cast<const uint8_t*>(bytes);
        while (count > 0) {
            const ssize_t sent = ::send(m_socket, at, count, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            at += sent;
            count -= std::size_t(sent);
        }
    }
    // Several commands in one write, so that the service reads them together.
    void Send(const std::vector<BCommand>& commands)
    {
        std::vector<uint8_t> bytes;
        for (const BCommand& command : commands) {
            const rdhelper::ByteArrayTuple frame = rdhelper::BuildIpcFrame(command);
            bytes.insert(bytes.end(), frame.data.get(), frame.data.get() + frame.length);
        }
        SendBytes(bytes.data(), bytes.size());
    }
    void Send(const BCommand& command) { Send(std::vector<BCommand>{command}); }

    // The next command, or none once the service has closed the connection (or after a generous
    // bound against a hang).
    std::optional<BCommand> Next()
    {
        // The buffer is tried before the socket, because one read can bring several frames: with
        // two in it, the first call returns the first and the next call returns the second without
        // reading again.
        for (;;) {
            BCommand command;
            switch (m_reader.Next(m_buffer, command, 0)) {
            case rdhelper::IpcFrameReader::Result::Command:
                return command;
            // Neither a malformed frame nor the 20 s limit below sets m_closed, so WaitForClose
            // can tell them from a real end of the connection.
            case rdhelper::IpcFrameReader::Result::Invalid:
                return std::nullopt;
            case rdhelper::IpcFrameReader::Result::NeedMore:
                break;
            }
            pollfd readable{m_socket, POLLIN, 0};
            if (::poll(&readable, 1, 20000) <= 0)
                return std::nullopt;
            uint8_t bytes[4096];
            const ssize_t got = ::recv(m_socket, bytes, sizeof bytes, 0);
            // 0 is an orderly close and a negative result a failed read, such as after a reset;
            // both mean that the connection is gone.
            if (got <= 0) {
                m_closed = true;
                return std::nullopt;
            }
            // A frame longer than the 4096 bytes of one read is put together here over several
            // rounds.
            m_buffer.Append(bytes, uint32_t(got));
        }
    }
    // The next command that is not a pushed setting (type 3).
    std::optional<BCommand> NextNotSetting()
    {
        // Also ends when Next() has nothing more to give, so an empty result still means that the
        // connection ended or the wait ran out.
        for (auto command = Next();; command = Next())
            if (!command || command->GetType() != 3)
                return command;
    }
    // Whether the service closed the connection, reading (and dropping) what it still sent.
    bool WaitForClose()
    {
        // Reads to the end and reports true only if the service ended the connection.
        while (Next()) {
        }
        return m_closed;
    }
    // Whether anything comes (or the connection ends) within a short look.
    bool Quiet(std::chrono::milliseconds look = std::chrono::milliseconds(200))
    {
        pollfd readable{m_socket, POLLIN, 0};
        // poll() returns 0 when the time ran out without an event. A closed connection makes the
        // socket readable and so counts as not quiet.
        return ::poll(&readable, 1, int(look.count())) == 0;
    }

    // Ends the connection with a reset, as a process that breaks down can: the service fails to read.
    void Reset()
    {
        // Lingering switched on with a time of 0 makes close() discard the connection with a reset
        // instead of the normal shutdown.
        const linger abort{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(m_socket);
        // Marks the descriptor as gone. Without it the destructor would close the same number
        // again, which may by then belong to another socket.
        m_socket = -1;
    }

    // The challenge exchange; true when the service accepted the answer (it sends nothing then).
    bool Authenticate()
    {
        using namespace rdinterprocessbase;
        const uint8_t challenge[kIpcChallengeLength] = {3, 1, 4, 1, 5, 9, 2, 6};
        BCommand hello = MakeIpcControl(IpcControl::IPCAuth);
        hello.SetParam(IpcAuthParam::Challenge, challenge, kIpcChallengeLength);
        Send(hello);
        const auto answer = Next();
        if (!answer || answer->GetType() != IpcControl::IPCAuth)
            return false;
        const IpcDigest digest =
            IpcAuthAnswer(answer->GetParam(IpcAuthParam::Challenge), GetIpcAuthConstant(IpcAuthConstantKind::Client));
        BCommand reply = MakeIpcControl(IpcControl::IPCAuth);
        reply.SetParam(IpcAuthParam::Answer, digest.data(), int32_t(digest.size()));
        // Returns without waiting for a verdict, since the service sends none when it accepts the
        // reply. A refusal would show when the caller next reads.
        Send(reply);
        return true;
    }

private:
    int m_socket;
    bool m_connected = false;
    bool m_closed = false;
    // Buffer and reader live as long as the peer, so a frame that has arrived in part is continued
    // by the next call of Next().
    rdhelper::IpcReceiveBuffer m_buffer;
    rdhelper::IpcFrameReader m_reader;
};

// Control_InitIPC of this test process as a process of that type.
BCommand OwnInitIpc(uint32_t type)
{
    using namespace rdinterprocessbase;
    // Process ID, user and version are those of the running test, so the service accepts the
    // announcement as it stands. Tests of refusals change a field of it.
    BCommand init = MakeIpcControl(IpcControl::InitIPC);
    init.SetParamU32(InitIpcParam::ProcessId, static_cast<uint32_t>(rdplatform::CurrentProcessId()));
    init.SetParamU32(InitIpcParam::ProcessType, type);
    init.SetParamU8(InitIpcParam::RunsAsRoot, rdhelper::IsCurrentUserRootUser() ? 1 : 0);
    init.SetParamU32(InitIpcParam::UserId, rdhelper::GetCurrentUserID());
    SetIpcVersion(init, InitIpcParam::VersionMajor, InitIpcParam::VersionMinor, InitIpcParam::VersionBuild);
    return init;
}

BCommand ToService(uint8_t type)
{
    BCommand command = rdinterprocessbase::MakeIpcControl(type);
    // The service's own bit. Without it as destination, the command would not be marked as meant
    // for the service.
    command.SetParamU32(BCommand::ParamDestinationMask, 1);
    return command;
}

// Authenticated, announced and, when `ready`, reported ready; false if any step failed.
bool Establish(RawIpcPeer& peer, uint32_t type, bool ready = true)
{
    // Runs the steps in the order the protocol asks for. Pushed settings come before the response,
    // so they are skipped and cannot be read by the test afterwards.
    if (!peer.IsConnected() || !peer.Authenticate())
        return false;
    peer.Send(OwnInitIpc(type));
    const auto response = peer.NextNotSetting();
    if (!response || response->GetType() != rdinterprocessbase::IpcControl::InitIPCResponse)
        return false;
    // This last step has no answer, so the function can return before the service has taken the
    // peer for ready. Tests that depend on that state add a RoundTrip.
    if (ready)
        peer.Send(ToService(rdinterprocessbase::IpcControl::IPCConnected));
    return true;
}

// Whatever the refusal, the process hears why and the connection ends: nothing more reaches it,
// nothing more it sends is read.
TEST_F(InterProcessServerTest, ARefusedProcessIsToldWhyAndClosed)
{
    using namespace rdinterprocessbase;
    struct Case {
        const char* name;
        std::function<void(BCommand&)> change;
        uint32_t reason;
    };
    // Each case starts from a valid announcement and spoils it in one respect. The external-API
    // case sets two fields, since the IPC version it changes is judged for that process type.
    const Case cases[] = {
        {"a newer build", [](BCommand& init) { init.SetParamString(InitIpcParam::VersionBuild, L"43321"); },
         DisconnectReason::IncompatibleVersion},
        {"an external-API process of another IPC version",
         [](BCommand& init) {
             init.SetParamU32(InitIpcParam::ProcessType, kExternalApiProcessType);
             init.SetParamU32(InitIpcParam::IpcVersion, 3);
         },
         DisconnectReason::ExternalAPITooNew},
        {"another user's session", [this](BCommand& init) { init.SetParamU32(InitIpcParam::UserId, user + 1); },
         DisconnectReason::AuthentificationFailed},
    };
    for (const Case& c : cases) {
        RawIpcPeer peer(server->GetPort());
        ASSERT_TRUE(peer.Authenticate()) << c.name;
        BCommand init = OwnInitIpc(kGui);
        c.change(init);
        // Both commands go out in one write, so the second has probably reached the service when
        // it refuses the first. It must be ignored, and the process mask stays at 1.
        peer.Send(std::vector<BCommand>{init, ToService(IpcControl::IPCConnected)});
        const auto refusal = peer.NextNotSetting();
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_EQ(refusal->GetType(), IpcControl::DisconnectIPC) << c.name;
        EXPECT_EQ(refusal->GetParamU32(DisconnectIpcParam::Reason).value, c.reason) << c.name;
        // The refusal is sent in the service's own name: type 1, not the type that the process
        // announced.
        EXPECT_EQ(refusal->GetParamU32(DisconnectIpcParam::ProcessType).value, 1u) << c.name;
        EXPECT_TRUE(peer.WaitForClose()) << c.name;
        EXPECT_EQ(server->GetProcessTypesOfOSSession(user), 1u) << c.name;
    }
}

TEST_F(InterProcessServerTest, AFirstCommandOtherThanTheChallengeClosesAndTheRestIsNotRead)
{
    using namespace rdinterprocessbase;
    rdtest::LogCapture log;
    RawIpcPeer peer(server->GetPort());
    ASSERT_TRUE(peer.IsConnected());
    const uint8_t challenge[kIpcChallengeLength] = {1};
    BCommand hello = MakeIpcControl(IpcControl::IPCAuth);
    hello.SetParam(IpcAuthParam::Challenge, challenge, kIpcChallengeLength);
    // A valid challenge follows the wrong first command in the same write. If the service went on
    // reading, it would answer it.
    peer.Send(std::vector<BCommand>{ToService(3), hello});
    EXPECT_FALSE(peer.Next()) << "no answer to the challenge behind it";
    EXPECT_TRUE(peer.WaitForClose());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "expected Control_IPCAuth, received CC=1 CT=3"), 1);
}

// Any local process can open connections without end and have each refused: the refusals cost a
// few lines, not one each.
TEST_F(InterProcessServerTest, RefusalsOfManyConnectionsCostAFewLogLines)
{
    using namespace rdinterprocessbase;
    struct Case {
        const char* name;
        // An ASSERT inside these functions ends just the function; the loop goes on to its own
        // check that the connection was closed.
        std::function<void(RawIpcPeer&)> misbehave;
        const char* line;
    };
    const Case cases[] = {
        {"a first command other than the challenge", [](RawIpcPeer& peer) { peer.Send(ToService(3)); },
         "expected Control_IPCAuth"},
        {"a wrong answer to the challenge",
         [](RawIpcPeer& peer) {
             const uint8_t challenge[kIpcChallengeLength] = {2, 7, 1, 8};
             BCommand hello = MakeIpcControl(IpcControl::IPCAuth);
             hello.SetParam(IpcAuthParam::Challenge, challenge, kIpcChallengeLength);
             peer.Send(hello);
             // Reads the service's answer with its challenge before the wrong reply goes out, so
             // the exchange fails at its last step.
             ASSERT_TRUE(peer.Next());
             const uint8_t wrong[16] = {};
             BCommand reply = MakeIpcControl(IpcControl::IPCAuth);
             reply.SetParam(IpcAuthParam::Answer, wrong, int32_t(sizeof wrong));
             peer.Send(reply);
         },
         "invalid response"},
        {"an announcement as another user",
         [this](RawIpcPeer& peer) {
             ASSERT_TRUE(peer.Authenticate());
             BCommand init = OwnInitIpc(kGui);
             init.SetParamU32(InitIpcParam::UserId, user + 1);
             peer.Send(init);
         },
         "disagree with the connection's user"},
        {"a command before the announcement",
         [](RawIpcPeer& peer) {
             ASSERT_TRUE(peer.Authenticate());
             peer.Send(ToService(53));
         },
         "before Control_InitIPC"},
    };
    // Three connections more than the limiter allows lines are made for each case, so exactly
    // kLines lines show that it stepped in.
    constexpr int kLines = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
    for (const Case& c : cases) {
        // A fresh capture counts the lines of one case. The four kinds need allowances of their
        // own, or the earlier cases would use up those of the later ones.
        rdtest::LogCapture log;
        for (int i = 0; i < kLines + 3; ++i) {
            RawIpcPeer peer(server->GetPort());
            ASSERT_TRUE(peer.IsConnected()) << c.name;
            c.misbehave(peer);
            EXPECT_TRUE(peer.WaitForClose()) << c.name << " " << i;
        }
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), kLines) << c.name;
    }
}

// Each deferred response belongs to its connection: the continuation of one process answers that
// process with the values it was accepted with, once, whatever others came in between.
TEST_F(InterProcessServerTest, ADeferredResponseAnswersItsOwnConnectionOnce)
{
    using namespace rdinterprocessbase;
    rdtest::LogCapture log;
    std::atomic<int> deferrals{0};
    // With a deferral set, the service calls it in place of sending the response and then waits
    // for the process's Control_InitIPC_Continue. The counter tells the test when an announcement
    // has got that far.
    server->SetInitIpcDeferral([&](const std::shared_ptr<rdhelper::CProcessConnector>&, int session) {
        EXPECT_EQ(session, user);
        ++deferrals;
    });
    RawIpcPeer gui(server->GetPort());
    RawIpcPeer desktop(server->GetPort());
    ASSERT_TRUE(gui.Authenticate());
    ASSERT_TRUE(desktop.Authenticate());
    gui.Send(OwnInitIpc(kGui));
    ASSERT_TRUE(rdtest::Eventually([&] { return deferrals == 1; }));
    desktop.Send(OwnInitIpc(kDesktop));
    ASSERT_TRUE(rdtest::Eventually([&] { return deferrals == 2; }));

    // The desktop process announced itself second but continues first. If the service remembered a
    // single pending response or answered in order of arrival, the wrong values would come here.
    desktop.Send(ToService(IpcControl::InitIPCContinue));
    auto response = desktop.NextNotSetting();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetType(), IpcControl::InitIPCResponse);
    // The session flag belongs to a GUI's response, so its presence or absence shows whose stored
    // values were used.
    EXPECT_FALSE(response->HasParam(InitIpcResponseParam::SessionFlag)) << "a desktop process's response";

    gui.Send(ToService(IpcControl::InitIPCContinue));
    response = gui.NextNotSetting();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetType(), IpcControl::InitIPCResponse);
    EXPECT_TRUE(response->HasParam(InitIpcResponseParam::SessionFlag)) << "the GUI's own response";

    // A second continuation finds nothing pending. The log line shows that it was handled, and
    // after that silence means that it was not answered.
    gui.Send(ToService(IpcControl::InitIPCContinue));
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "Control_InitIPC_Continue of process") == 1; }));
    EXPECT_TRUE(gui.Quiet()) << "answered once";
}

TEST_F(InterProcessServerTest, AProcessThatDoesNotAnnounceItselfIn180SecondsIsDropped)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    // The test's clock has to be in place before the peers connect, so that their time limits are
    // measured on it.
    rdplatform::ScopedManualClock clock;
    RawIpcPeer silent(server->GetPort());
    RawIpcPeer announced(server->GetPort());
    ASSERT_TRUE(Establish(announced, kGui));
    ASSERT_TRUE(silent.Authenticate());
    // The limit starts once the answer has been taken.
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), "has authenticated") == 2; }));

    // The limit is 180 s: this step goes to 179000 ms, where the connection must still stand, and
    // the next 1000 ms reach the limit.
    clock.Advance((CInterProcessNetwork::kInitIpcTimeLimitSeconds - 1) * 1000ull);
    EXPECT_TRUE(silent.Quiet()) << "still open before the limit";
    clock.Advance(1000);
    EXPECT_TRUE(silent.WaitForClose());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "has not sent Control_InitIPC within 180 s"), 1);
    // The announced GUI has lived through the same 180 s; a delivered command shows that the limit
    // applies to processes that have not announced themselves.
    BCommand stillServed = SessionCommand(9);
    server->SendBCommand(stillServed, kGui, user, false);
    const auto delivered = announced.NextNotSetting();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->GetParamU32(252).value, 9u);
}

TEST_F(InterProcessServerTest, AFrameOverTheBoundEndsOnlyItsOwnConnection)
{
    rdtest::LogCapture log;
    RawIpcPeer oversized(server->GetPort());
    RawIpcPeer desktop(server->GetPort());
    ASSERT_TRUE(Establish(oversized, kGui));
    ASSERT_TRUE(Establish(desktop, kDesktop));
    ASSERT_TRUE(rdtest::Eventually([&] { return server->GetProcessTypesOfOSSession(user) == (1u | kGui | kDesktop); }));
    uint8_t header[rdhelper::kIpcFrameHeaderSize] = {rdhelper::kIpcFrameHeaderSize, 0, rdhelper::kIpcFrameVersion, 0};
    // One byte more than a body may have. The header is sent alone, so the service must refuse on
    // the announced length without waiting for a body.
    const uint32_t length = rdhelper::kIpcFrameMaxBodyLength + 1;
    std::memcpy(header + 4, &length, sizeof length); // little-endian, as the machine
    oversized.SendBytes(header, sizeof header);
    EXPECT_TRUE(oversized.WaitForClose());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "body bytes, more than"), 1);
    ASSERT_TRUE(rdtest::Eventually([&] { return server->GetProcessTypesOfOSSession(user) == (1u | kDesktop); }));
    BCommand stillServed = SessionCommand(5);
    server->SendBCommand(stillServed, kDesktop, user, false);
    // The desktop process also hears that the GUI left, and that notice comes first. The loop
    // passes over it up to the command of type 50.
    for (auto received = desktop.NextNotSetting();; received = desktop.NextNotSetting()) {
        ASSERT_TRUE(received);
        if (received->GetType() == 50) {
            EXPECT_EQ(received->GetParamU32(252).value, 5u);
            break;
        }
    }
}

// A command for two types waits for both; each takes it when it reports itself ready, not before,
// and only once.
TEST_F(InterProcessServerTest, WhatWaitsForTwoTypesGoesToEachWhenItIsReady)
{
    BCommand both = SessionCommand(6);
    // Nobody is there yet, so one queued entry stands for two types and has to lose them one at a
    // time as they are served.
    EXPECT_FALSE(server->SendBCommand(both, kGui | kDesktop, user, false));
    RawIpcPeer gui(server->GetPort());
    ASSERT_TRUE(Establish(gui, kGui));
    auto received = gui.NextNotSetting();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetParamU32(252).value, 6u);

    RawIpcPeer desktop(server->GetPort());
    ASSERT_TRUE(Establish(desktop, kDesktop, false));
    // Announced but not ready: the entry must stay in the queue until the peer says that it can
    // take commands.
    EXPECT_TRUE(desktop.Quiet()) << "nothing before Control_IPC_Connected";
    desktop.Send(ToService(rdinterprocessbase::IpcControl::IPCConnected));
    received = desktop.NextNotSetting();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetParamU32(252).value, 6u);

    // The first desktop process took the entry for its type, so nothing may be left for a second
    // one.
    RawIpcPeer second(server->GetPort());
    ASSERT_TRUE(Establish(second, kDesktop));
    EXPECT_TRUE(second.Quiet()) << "the entry went with the first desktop process";
}

// Control_TerminateProcess for the desktop process waits for the one the service started and
// reaches no other desktop process of the session.
TEST_F(InterProcessServerTest, ATerminateRequestWaitsForTheStartedDesktopProcessOnly)
{
    // The table knows a desktop process of the session that has no connection here (yet).
    constexpr int32_t kStartedPid = 999999;
    // Enters a started desktop process by its process ID. The peer below announces the ID of this
    // test program, so the service can see that it is not the started one.
    terminal->ProcessConnected(kStartedPid, uint32_t(user), kDesktop);
    if (terminal->GetStartedProcessID(user, kDesktop) != kStartedPid)
        GTEST_SKIP() << "the session table does not keep started processes";
    BCommand terminate = rdinterprocessbase::MakeIpcControl(rdinterprocessbase::IpcControl::TerminateProcess);
    // False means that the request is kept, here for the one process ID the table names and not
    // for the type as a whole.
    EXPECT_FALSE(server->SendBCommand(terminate, kDesktop, user, false));
    RawIpcPeer other(server->GetPort());
    ASSERT_TRUE(Establish(other, kDesktop));
    EXPECT_TRUE(other.Quiet()) << "another desktop process";
}

// The ID that the next "ClientIdOfSession" setting to the peer carries; none when the connection
// ends (or nothing comes) first.
std::optional<int32_t> NextClientIdOfSession(RawIpcPeer& peer)
{
    // Skips other commands and other settings on the way, so they are lost to the caller. The
    // value must be an int32_t; std::get throws for another type.
    for (auto command = peer.Next(); command; command = peer.Next())
        if (command->GetType() == rdnetwork::IpcCommandRouter::kControlSetting &&
            command->GetParamString(rdhelper::Settings::ParamKey).value ==
                rdnetwork::IpcCommandRouter::kClientIdOfSession)
            return std::get<int32_t>(
                command->GetParamAny(rdhelper::Settings::ParamValue, rdhelper::Settings::ParamValueType).value);
    return std::nullopt;
}

// The service has handled all the peer sent before: it answers a query of its own behind it.
bool RoundTrip(RawIpcPeer& peer)
{
    // Works because commands of one connection are handled in order. Whatever arrives before the
    // reply is thrown away, so a test must not expect to read it later.
    peer.Send(ToService(rdnetwork::IpcCommandRouter::kControlServiceAlive));
    for (auto command = peer.Next(); command; command = peer.Next())
        if (command->GetType() == rdnetwork::IpcCommandRouter::kControlServiceAlive)
            return true;
    return false;
}

// A GUI still starting beside a ready one (one replacing another that is leaving) gets what was
// sent to the GUIs meanwhile, once it reports itself ready; the ready one has it at once.
TEST_F(InterProcessServerTest, AProcessStillStartingBesideAReadyOneOfItsTypeGetsWhatWasSentMeanwhile)
{
    RawIpcPeer ready(server->GetPort());
    ASSERT_TRUE(Establish(ready, kGui));
    RawIpcPeer starting(server->GetPort());
    ASSERT_TRUE(Establish(starting, kGui, false));
    // Makes sure that the first GUI counts as ready; otherwise the box below could end up waiting
    // for both.
    ASSERT_TRUE(RoundTrip(ready));
    BCommand box = SessionCommand(8);
    // True, because a ready GUI took the command, although a copy still waits for the one that is
    // starting. With no ready GUI the same call returns false.
    EXPECT_TRUE(server->SendBCommand(box, kGui, user, false));
    auto received = ready.NextNotSetting();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetParamU32(252).value, 8u);
    EXPECT_TRUE(starting.Quiet()) << "nothing before Control_IPC_Connected";
    starting.Send(ToService(rdinterprocessbase::IpcControl::IPCConnected));
    received = starting.NextNotSetting();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetParamU32(252).value, 8u);
    EXPECT_TRUE(ready.Quiet()) << "once each";
}

// The next command that is not a pushed setting must be the notice that a process of that type
// left, for that reason.
void ExpectLeavingNotice(RawIpcPeer& peer, uint32_t type, uint32_t reason, const char* what)
{
    using namespace rdinterprocessbase;
    // An ASSERT that fails here leaves this function and not the calling test, which goes on with
    // its next step.
    const auto notice = peer.NextNotSetting();
    ASSERT_TRUE(notice) << what;
    EXPECT_EQ(notice->GetType(), IpcControl::DisconnectIPC) << what;
    EXPECT_EQ(notice->GetParamU32(DisconnectIpcParam::ProcessType).value, type) << what;
    EXPECT_EQ(notice->GetParamU32(DisconnectIpcParam::Reason).value, reason) << what;
    // The notice carries the reason twice, as a number and as a name, and the two have to agree.
    EXPECT_EQ(notice->GetParamString(DisconnectIpcParam::ReasonName).value,
              std::wstring(DisconnectReasonName(reason)))
        << what;
}

// Whenever one of an OS session's processes is answered, and whenever the table gives the session
// another ID, every process of the session hears the ID, not only the one answered.
TEST_F(InterProcessServerTest, EveryProcessOfASessionHearsItsHalvornID)
{
    // Replaces the fixture's table with one whose console session is this user's, and keeps a
    // pointer to it for the refresh further down.
    const auto table = std::make_shared<rdnetwork::CTerminalServer>([this] { return int64_t(user); });
    rdnetwork::CTerminalServer::SetInstance(table);
    settings->SetProperty(rdhelper::Settings::kClientID, int32_t(1000), false, rdhelper::ChangedByLogic);
    RawIpcPeer gui(server->GetPort());
    ASSERT_TRUE(Establish(gui, kGui));
    EXPECT_EQ(NextClientIdOfSession(gui), 1000);
    RawIpcPeer desktop(server->GetPort());
    ASSERT_TRUE(Establish(desktop, kDesktop));
    EXPECT_EQ(NextClientIdOfSession(desktop), 1000);
    // The second 1000 comes because the desktop process was answered: the ID goes to the whole
    // session each time, even when it has not changed.
    EXPECT_EQ(NextClientIdOfSession(gui), 1000) << "the GUI hears it again";

    settings->SetProperty(rdhelper::Settings::kClientID, int32_t(2000), false, rdhelper::ChangedByLogic);
    // Makes the table take over the new ID from the settings, which is what sends it to both
    // processes without a new announcement.
    table->RefreshSessionIDs();
    EXPECT_EQ(NextClientIdOfSession(gui), 2000);
    EXPECT_EQ(NextClientIdOfSession(desktop), 2000);
}

// The table as it stands after each accepted announcement, a line per session, in the service's
// log; a refused one writes nothing.
TEST_F(InterProcessServerTest, EachAcceptedAnnouncementWritesTheSessionTable)
{
    rdtest::LogCapture log;
    const std::string name = rdplatform::UserNameOfUser(uint32_t(user));
    // The expected line depends on the machine for the user name alone, with "unknown" where the
    // system has none. HalvornID is 0 because no client ID is set in this test.
    const std::string line = "SessionID=" + std::to_string(user) +
                             " Name= State=WTSInit Detailed state= User=" + (name.empty() ? "unknown" : name) +
                             " Console=0 RDPClientIP= RDPClientName= HalvornID=0 GUIRunning=1 IsUserLoggedIn=0";
    RawIpcPeer gui(server->GetPort());
    ASSERT_TRUE(Establish(gui, kGui));
    // There is no wait here: the table has to be in the log before the response goes out, which
    // Establish has already read.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1) << log.Text();
    RawIpcPeer desktop(server->GetPort());
    ASSERT_TRUE(Establish(desktop, kDesktop));
    // The same line a second time: a desktop process joining the session changes none of the
    // fields printed.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 2);

    RawIpcPeer refused(server->GetPort());
    ASSERT_TRUE(refused.Authenticate());
    BCommand newer = OwnInitIpc(kGui);
    newer.SetParamString(rdinterprocessbase::InitIpcParam::VersionBuild, L"43321");
    refused.Send(newer);
    EXPECT_TRUE(refused.WaitForClose());
    // Counted by the start of the line, so a table written for the refused process would be
    // noticed whatever its fields were.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SessionID="), 2);
}

// A process that says it leaves is announced to the others once, with its own reason, or with
// the log-off while the partner's request to log the user off counts.
TEST_F(InterProcessServerTest, TheOthersLearnOnceWhyAProcessSaidItLeft)
{
    using namespace rdinterprocessbase;
    RawIpcPeer desktop(server->GetPort());
    ASSERT_TRUE(Establish(desktop, kDesktop));
    // Each call uses a new GUI that gives the same reason, UserEnd, so a different reason in the
    // notice can only come from the service.
    const auto leave = [&](const char* what) {
        RawIpcPeer gui(server->GetPort());
        ASSERT_TRUE(Establish(gui, kGui)) << what;
        BCommand leaving = ToService(IpcControl::DisconnectIPC);
        leaving.SetParamU32(DisconnectIpcParam::Reason, DisconnectReason::UserEnd);
        gui.Send(leaving);
        EXPECT_TRUE(gui.WaitForClose()) << what;
    };
    leave("an ordinary end");
    ExpectLeavingNotice(desktop, kGui, DisconnectReason::UserEnd, "an ordinary end");
    // From now on the session counts as being logged off at the partner's request, and this
    // outweighs the reason that the leaving process gives.
    terminal->SetRemoteLogoffTime(user, std::chrono::system_clock::now());
    leave("during a remote log-off");
    ExpectLeavingNotice(desktop, kGui, DisconnectReason::Logoff, "during a remote log-off");
    // The process says that it leaves and then its connection closes. The two together must not
    // produce a second notice.
    EXPECT_TRUE(desktop.Quiet()) << "one notice each";
}

// How an authenticated connection ended goes to the log, closed or failed to read, with its OS
// session and type; one that never authenticated leaves no such line.
TEST_F(InterProcessServerTest, TheLogSaysHowAnAuthenticatedConnectionEnded)
{
    rdtest::LogCapture log;
    const std::string prefix = "CInterProcessNetwork::NewInterProcessDataAvailable(): ";
    {
        // Connects and goes away without the challenge. The count at the end of the test shows
        // that this left no line.
        RawIpcPeer stranger(server->GetPort());
        ASSERT_TRUE(stranger.IsConnected());
    }
    struct Case {
        uint32_t type;
        bool reset;
        // The level's marker in front of the text: Info has none, Error "!!".
        std::string line;
    };
    const std::string session = " session=" + std::to_string(user);
    const Case cases[] = {
        {kGui, false, "   " + prefix + "ConnectionClosed" + session + " ptype=2"},
        {kDesktop, true, "!! " + prefix + "ReadFailed" + session + " ptype=4"},
    };
    for (const Case& c : cases) {
        // The captured log grows over the cases, so the wait looks for one more " gone" line than
        // there was before this peer.
        const int gone = rdtest::CountContaining(log.Lines(), " gone");
        {
            RawIpcPeer peer(server->GetPort());
            ASSERT_TRUE(Establish(peer, c.type)) << c.line;
            // With a reset the service's read fails and the line is an error. Otherwise the peer's
            // destructor closes the connection normally at the end of the block.
            if (c.reset)
                peer.Reset();
        }
        ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), " gone") == gone + 1; }))
            << c.line;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1) << log.Text();
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), prefix), 2) << "none for the connection that never authenticated";
}

// A GUI that fails to read has broken down: the other processes of its OS session are told to end
// and its sessions end with it.
TEST_F(InterProcessServerTest, AGuiThatBreaksDownTakesItsOSSessionsProcessesAndSessionsAlong)
{
    const auto session = Record(user);
    RawIpcPeer desktop(server->GetPort());
    ASSERT_TRUE(Establish(desktop, kDesktop));
    RawIpcPeer gui(server->GetPort());
    ASSERT_TRUE(Establish(gui, kGui));
    gui.Reset();
    // The order is fixed: first the notice that the GUI failed, then the request to end.
    ExpectLeavingNotice(desktop, kGui, rdinterprocessbase::DisconnectReason::ReadFailed, "the GUI");
    const auto terminate = desktop.NextNotSetting();
    ASSERT_TRUE(terminate);
    EXPECT_EQ(terminate->GetType(), rdinterprocessbase::IpcControl::TerminateProcess);
    // The terminate request carries just these two parameters, so it gives no reason; that came
    // with the notice before it.
    EXPECT_EQ(RecordingLocalProcess::ParameterIds(*terminate), (std::vector<uint8_t>{254, 255}));
    EXPECT_TRUE(rdtest::Eventually([&] { return session->SessionControlMember->IsEndReported(); }));
}

// Another process that breaks down ends its OS session's sessions after the restart delay on the
// test clock, unless session control says meanwhile that it ended the process itself.
TEST_F(InterProcessServerTest, AnotherProcessThatBreaksDownEndsItsSessionsLaterUnlessThatWasExpected)
{
    rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock;
    // The manual clock is advanced in milliseconds, so the delay is converted once and used for
    // the steps just before and at the limit.
    const auto delay = uint64_t(std::chrono::milliseconds(CInterProcessNetwork::kRestartDelay).count());
    RawIpcPeer gui(server->GetPort());
    ASSERT_TRUE(Establish(gui, kGui));
    // Returns false instead of asserting, so that the caller can stop the test. It waits for the
    // service's log line, because the delay starts when the service notices the failure and the
    // clock may not move before that.
    const auto breakDown = [&](bool expected) {
        const int failures = rdtest::CountContaining(log.Lines(), "unless that was expected");
        RawIpcPeer desktop(server->GetPort());
        if (!Establish(desktop, kDesktop))
            return false;
        desktop.Reset();
        if (!rdtest::Eventually([&] {
                return rdtest::CountContaining(log.Lines(), "unless that was expected") == failures + 1;
            }))
            return false;
        // Set after the breakdown was noticed: the expectation still counts if it comes within the
        // delay.
        if (expected)
            server->SetExpectedEnd(user, kDesktop, true);
        return true;
    };

    const auto first = Record(user);
    ASSERT_TRUE(breakDown(false));
    ExpectLeavingNotice(gui, kDesktop, rdinterprocessbase::DisconnectReason::ReadFailed, "the desktop process");
    // One millisecond short of the delay nothing may have ended; the next single millisecond
    // brings the end.
    clock.Advance(delay - 1);
    EXPECT_FALSE(first->SessionControlMember->IsEndedLocally()) << "not before the delay";
    clock.Advance(1);
    EXPECT_TRUE(rdtest::Eventually([&] { return first->SessionControlMember->IsEndReported(); }));

    // The first session has ended by now, so the second half needs one of its own.
    const auto second = Record(user);
    ASSERT_TRUE(breakDown(true));
    clock.Advance(delay);
    // The test wants to see that nothing ends, so it waits for the line saying that the decision
    // has been made before it looks.
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "was expected; its sessions stay") == 1; }));
    EXPECT_FALSE(second->SessionControlMember->IsEndedLocally());
}

// A GUI's announcement asks for the online decision; a desktop process's does where the machine
// stays online, and there the console user's desktop process takes the incoming remote-control
// sessions of the other OS sessions over. A connection's end asks for it unless stand-alone.
TEST_F(InterProcessServerTest, AnnouncementsAskForTheOnlineDecisionAndTheConsolesDesktopTakesSessionsOver)
{
    rdtest::LogCapture log;
    const auto elsewhere = Record(kElsewhere);
    // Appears as mode=1 in the log line about the switch that the second case expects.
    elsewhere->ConnectionMode = 1;
    RawIpcPeer gui(server->GetPort());
    // The round trip makes sure that the GUI's announcement is completely handled before the count
    // is read.
    ASSERT_TRUE(Establish(gui, kGui) && RoundTrip(gui));
    EXPECT_EQ(server->decisions, 1);

    struct Case {
        const char* name;
        bool alwaysOnline;
        int64_t console;
        int decisions;
        int switched;
        int otherConsole;
    };
    // Reading the second row: with the setting on and this user at the console, one decision is
    // asked for and one session moves from 4242 to the user. In the third row the console is
    // another user's, so the decision stays but a log line replaces the move.
    const Case cases[] = {
        {"not always online", false, user, 0, 0, 0},
        {"always online, the console user's", true, user, 1, 1, 0},
        {"always online, another user at the console", true, user + 1, 1, 0, 1},
    };
    const std::string switched =
        "SwitchDesktopSession(): " + std::to_string(kElsewhere) + "->" + std::to_string(user) + ", mode=1 switched";
    const std::string otherConsole =
        "Desktop-Init with UID " + std::to_string(user) + ", but console UID is " + std::to_string(user + 1);
    for (const Case& c : cases) {
        // The log is kept over all cases, so each compares the growth of the two lines and not
        // their total.
        const int switchedBefore = rdtest::CountContaining(log.Lines(), switched);
        const int otherBefore = rdtest::CountContaining(log.Lines(), otherConsole);
        server->decisions = 0;
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kAlways_Online, c.alwaysOnline, false,
                              rdhelper::ChangedByLogic);
        // Every case gets a new table that answers with its own console user; the value is copied
        // into the callback, which may outlive the loop's turn.
        rdnetwork::CTerminalServer::SetInstance(
            std::make_shared<rdnetwork::CTerminalServer>([console = c.console] { return console; }));
        RawIpcPeer desktop(server->GetPort());
        ASSERT_TRUE(Establish(desktop, kDesktop) && RoundTrip(desktop)) << c.name;
        EXPECT_EQ(server->decisions, c.decisions) << c.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), switched) - switchedBefore, c.switched) << c.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), otherConsole) - otherBefore, c.otherConsole) << c.name;
    }

    server->decisions = 0;
    RawIpcPeer leaving(server->GetPort());
    ASSERT_TRUE(Establish(leaving, 8));
    leaving.Reset();
    ASSERT_TRUE(rdtest::Eventually([&] { return server->GetProcessTypesOfOSSession(user) == (1u | kGui); }));
    // The record goes before the end's question is asked: a round trip behind it on the worker
    // lets that question be asked before the mode changes.
    ASSERT_TRUE(RoundTrip(gui));
    EXPECT_EQ(server->decisions, 0) << "stand-alone";
    // Changes the mode of the server while it runs. From here on the end of a connection asks for
    // the online decision, which it did not do stand-alone.
    server->Start(1);
    RawIpcPeer other(server->GetPort());
    ASSERT_TRUE(Establish(other, 8));
    other.Reset();
    EXPECT_TRUE(rdtest::Eventually([&] { return server->decisions == 1; }));
    // The remote control that the console's desktop took over is given back as the session's end
    // does: the process's connection guard counts it no longer.
    elsewhere->LocalConnectionGuardMember->Shutdown();
}

} // namespace

namespace {

// A router clock that relays what the test gives it and knows no time of its own.
class RelayingClock : public rdnetwork::IRDClock {
public:
    boost::posix_time::ptime GetTime() override { return boost::posix_time::ptime(boost::posix_time::not_a_date_time); }
    void Resynchronize() override {}
    void SetTimeAvailableCallback(TimeCallback) override {}
    boost::signals2::connection ConnectTimeReceived(const TimeReceivedSlot& slot) override
    {
        // The service's slot hangs on a signal that the test fires itself, so it decides when a
        // router time comes and what its text is.
        return signal.connect(slot);
    }
    void Stop() override {}
    void Start() override {}
    boost::signals2::signal<void(const std::wstring&)> signal;
};

// Picks out the time messages by type and class together, so that notices and markers do not
// disturb the comparison.
std::vector<std::wstring> RouterTimesOf(const RecordingLocalProcess& process)
{
    std::vector<std::wstring> texts;
    for (const auto& received : process.ReceivedCommands())
        if (received.command.GetType() == 107 &&
            received.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassIpcControl)
            texts.push_back(received.command.GetParamString(1).value);
    return texts;
}

} // namespace

TEST_F(InterProcessServerTest, RouterTimeSubscriptionsFollowTheRequestsAndEndWithTheConnection)
{
    const auto clock = std::make_shared<RelayingClock>();
    // The subscriptions need a clock to listen to. It is set before the processes subscribe, and
    // the object behind it is used below to count subscribers.
    server->GetRouterTimeSubscriptions().SetRouterClock(clock);
    RecordingLocalProcess gui(kGui);
    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    ASSERT_TRUE(desktop.Connect(server->GetPort()));
    const auto subscriptions = server->GetRouterTimeSubscriptions().GetImpl();
    for (RecordingLocalProcess* process : {&gui, &desktop}) {
        BCommand subscribe(106, BCommand::ClassIpcControl);
        // Parameter 1 chooses the action: 0 subscribes, as here, and 1 further down unsubscribes.
        subscribe.SetParamU32(1, 0);
        process->SendToService(subscribe);
    }
    // Subscribing happens when the server gets to the request. A time sent before both are counted
    // would miss one of them.
    ASSERT_TRUE(rdtest::Eventually([&] { return subscriptions->GetSubscriberCount() == 2; }));
    clock->signal(L"20240131T235959");
    ASSERT_TRUE(gui.WaitForCommands(1));
    ASSERT_TRUE(desktop.WaitForCommands(1));

    BCommand unsubscribe(106, BCommand::ClassIpcControl);
    unsubscribe.SetParamU32(1, 1);
    desktop.SendToService(unsubscribe);
    ASSERT_TRUE(rdtest::Eventually([&] { return subscriptions->GetSubscriberCount() == 1; }));
    gui.Disconnect();
    ASSERT_TRUE(rdtest::Eventually([&] { return subscriptions->GetSubscriberCount() == 0; }))
        << "a connection that ends takes its subscription along";
    // Nobody subscribes any more, so this time must go nowhere. The marker sent after it shows
    // that the desktop process would have had it by then.
    clock->signal(L"20240201T000000");
    BCommand marker = SessionCommand(1);
    EXPECT_TRUE(server->SendBCommand(marker, kDesktop, user, false));
    ASSERT_TRUE(desktop.WaitForCommands(2));
    // Both processes keep exactly the first time: the desktop unsubscribed and the GUI's
    // connection ended before the second. The GUI's record can still be read after it has
    // disconnected.
    EXPECT_EQ(RouterTimesOf(desktop), std::vector<std::wstring>{L"20240131T235959"});
    EXPECT_EQ(RouterTimesOf(gui), std::vector<std::wstring>{L"20240131T235959"});
}

TEST_F(InterProcessServerTest, TheRouterClockIsHandedToTheSubscriptionsOnceLoggedIn)
{
    const auto clock = std::make_shared<RelayingClock>();
    // The server gets a function and not the clock itself, and is expected to use it when the
    // login setting turns true.
    server->SetRouterClockSource([clock] { return clock; });
    const auto subscriptions = server->GetRouterTimeSubscriptions().GetImpl();
    // Starting from an explicit false makes the later true a change, and shows that a change to
    // false does not hand the clock over.
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kIs_Logged_In, false, false, rdhelper::ChangedByLogic);
    EXPECT_EQ(subscriptions->GetRouterClock(), nullptr);
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kIs_Logged_In, true, false, rdhelper::ChangedByLogic);
    EXPECT_EQ(subscriptions->GetRouterClock(), clock);
}

// A GUI's display goes into the environment of the desktop process that the service starts for its
// session: the session's record keeps what passes the checks and drops the rest.
TEST_F(InterProcessServerTest, TheGuisDisplayIsKeptForItsSessionOnlyWhenItPassesTheChecks)
{
    namespace Param = rdinterprocessbase::InitIpcParam;
    struct Case {
        std::wstring display, authority;
        std::string keptDisplay, keptAuthority;
    };
    // The first row passes. The second fails on a line break and a relative path, the third on 256
    // characters and a control character. The fourth is the longest that is kept: 255 characters,
    // and a path of 1 + 4094 = 4095. In the last nothing is sent.
    const Case cases[] = {
        {L":9", L"/home/u/.Xauthority", ":9", "/home/u/.Xauthority"},
        {L":9\n", L"home/u/.Xauthority", "", ""},
        {std::wstring(256, L'a'), L"/run/user/1/xauth\x7f", "", ""},
        {std::wstring(255, L'a'), L"/" + std::wstring(4094, L'x'), std::string(255, 'a'), "/" + std::string(4094, 'x')},
        {L"", L"", "", ""},
    };
    for (const Case& c : cases) {
        {
            RecordingLocalProcess gui(kGui);
            if (!c.display.empty())
                gui.AddInitIpcString(Param::Display, c.display);
            if (!c.authority.empty())
                gui.AddInitIpcString(Param::XAuthority, c.authority);
            ASSERT_TRUE(gui.Connect(server->GetPort()));
            const auto record = terminal->GetSessionInfo(user);
            ASSERT_TRUE(record);
            // Each value is judged by itself and is either kept whole or replaced by an empty
            // string, not shortened.
            EXPECT_EQ(record->Gui.Display, c.keptDisplay) << c.display.size();
            EXPECT_EQ(record->Gui.XAuthority, c.keptAuthority) << c.authority.size();
        }
        // The GUI has to be gone before the next case, so that one GUI at a time supplies the
        // session's values.
        ASSERT_TRUE(rdtest::Eventually([&] { return (server->GetProcessTypesOfOSSession(user) & kGui) == 0; }));
    }
}

namespace {

// An empty optional leaves the parameter out, which the service has to tell from a choice of
// false.
BCommand AutoLockRequest(std::optional<bool> lock)
{
    BCommand request(CInterProcessNetwork::kSessionControlAutoLock, BCommand::ClassSessionControl);
    if (lock)
        request.SetParamBool(1, *lock);
    return request;
}

} // namespace

TEST_F(InterProcessServerTest, TheOnlineDecisionFollowsTheSettingsTheModeAndTheDesktopProcesses)
{
    namespace Keys = rdclientbase::ClientSettingsKeys;
    // Sets both settings together, so each check below starts from a known pair and not from what
    // the previous one left.
    const auto set = [&](bool alwaysOnline, int32_t rebootAutostart) {
        settings->SetProperty(Keys::kAlways_Online, alwaysOnline, false, rdhelper::ChangedByLogic);
        settings->SetProperty(Keys::kReboot_Autostart_Set, rebootAutostart, false, rdhelper::ChangedByLogic);
    };
    RawIpcPeer gui(server->GetPort());
    ASSERT_TRUE(Establish(gui, kGui) && RoundTrip(gui));
    set(false, 0);
    EXPECT_TRUE(server->ShouldBeOnline()) << "stand-alone, nothing else asks for it";

    // The mode is now that of the service, where the decision depends on the settings and on the
    // processes present.
    server->Start(1);
    EXPECT_FALSE(server->ShouldBeOnline()) << "the service with only a GUI";
    set(true, 0);
    EXPECT_TRUE(server->ShouldBeOnline()) << "Always_Online";
    set(false, 1);
    EXPECT_TRUE(server->ShouldBeOnline()) << "Reboot_Autostart_Set";
    set(false, 0);
    {
        RawIpcPeer desktop(server->GetPort());
        // The peer is announced but has not reported ready. The round trip makes sure that its
        // announcement is done before the decision is asked for.
        ASSERT_TRUE(Establish(desktop, kDesktop, false) && RoundTrip(desktop));
        EXPECT_TRUE(server->ShouldBeOnline()) << "a desktop process, not yet ready";
    }
    // The peer closed at the end of its block; the decision falls back once the server has noticed
    // that.
    EXPECT_TRUE(rdtest::Eventually([&] { return !server->ShouldBeOnline(); })) << "the desktop process left";
}

// The login's notice of a remote-control session carries the auto-lock choice, kept only while
// exactly one such session serves the sender's OS session.
TEST_F(InterProcessServerTest, TheAutoLockChoiceIsKeptOnlyWithExactlyOneRemoteControlSession)
{
    namespace Keys = rdclientbase::ClientSettingsKeys;
    const auto guard = rdnetwork::CConnectionGuard::GetInstance();
    RawIpcPeer gui(server->GetPort());
    ASSERT_TRUE(Establish(gui, kGui));
    // The guard is the process's: sessions of earlier tests may still count.
    const uint32_t before = guard->GetIncomingRemoteControlCount(uint32_t(user));
    if (before > 1)
        GTEST_SKIP() << before << " remote-control sessions are left in this OS session";
    struct Case {
        uint32_t added;
        std::optional<bool> lock;
    };
    // The last three rows add 1 - before and so end at exactly one session: 1 if none was left, 0
    // if one was. The first two give before and before + 2.
    const Case cases[] = {{0, true}, {2, true}, {1 - before, true}, {1 - before, std::nullopt}, {1 - before, false}};
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        // The setting starts as the opposite of what the request would store, so a stored value
        // always shows as a change.
        settings->SetProperty(Keys::kAutoLockOnSessionEnd, !c.lock.value_or(false), false, rdhelper::ChangedByLogic);
        // One token per added session: the guard needs the same token again to release it.
        std::vector<rdnetwork::ConnectionGuardToken> tokens(c.added);
        for (auto& token : tokens)
            guard->RegisterIncomingRemoteControl(uint32_t(user), token);
        const uint32_t count = before + c.added;
        BCommand request = AutoLockRequest(c.lock);
        request.SetParamU32(BCommand::ParamDestinationMask, 1);
        gui.Send(request);
        ASSERT_TRUE(RoundTrip(gui));
        const bool lock = c.lock.value_or(false);
        // The line prints the value and whether it was given: true gives "1 (1)", false "0 (1)",
        // and a missing choice "0 (0)", which is stored as false.
        const std::string line =
            count == 1 ? "Setting AutoLock to " + std::to_string(lock) + " (" + std::to_string(c.lock.has_value()) + ")."
                       : "Not setting AutoLock, RCConnectionCount is " + std::to_string(count) + ".";
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AutoLock: InterProcessNetwork: " + line), 1)
            << line << "\n" << log.Text();
        EXPECT_EQ(settings->GetBool(Keys::kAutoLockOnSessionEnd), count == 1 ? lock : !lock)
            << line << ": " << (count == 1 ? "stored" : "unchanged");
        // Brings the guard back to the starting count, which the next case adds to.
        for (auto& token : tokens)
            guard->Release(uint32_t(user), token);
    }
}

// The stop request reaches every GUI with its value and stops the service's own unit through
// systemctl; the router takes it only from root or an administrator.
TEST_F(InterProcessServerTest, AStopRequestTellsTheGuisAndStopsTheServicesUnit)
{
    rdtest::RecordingProgram systemctl;
    // This setting is process-wide. It keeps the test from reaching the real systemctl and is
    // cleared again at the end.
    rdplatform::SystemdControl::SetProgramForTesting(systemctl.Program());
    RecordingLocalProcess gui(kGui);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    // The recording program writes a call as its arguments, each followed by a bar.
    const std::string unitStop = std::string("stop|--no-block|") + rdhelper::LaunchJobPaths::kServiceUnit + "|";

    BCommand stop = rdinterprocessbase::MakeIpcControl(CInterProcessNetwork::kControlStopService);
    stop.SetParamU32(1, 1234);
    // Called directly, so these two requests do not pass the router's check of who asks; the one
    // sent over the link below does.
    server->Received_StopService(stop);
    server->Received_StopService(rdinterprocessbase::MakeIpcControl(CInterProcessNetwork::kControlStopService));
    ASSERT_TRUE(gui.WaitForCommands(2));
    EXPECT_EQ(gui.ReceivedCommands()[0].command.GetType(), CInterProcessNetwork::kControlStopService);
    EXPECT_EQ(gui.ReceivedCommands()[0].command.GetParamU32(1).value, 1234u);
    EXPECT_EQ(gui.ReceivedCommands()[1].command.GetParamU32(1).value, 0u) << "absent: 0";
    // systemctl runs as a program of its own, so its calls are recorded some time after the GUI
    // has its messages.
    EXPECT_TRUE(rdtest::Eventually([&] { return systemctl.Calls().size() == 2; }));
    EXPECT_EQ(systemctl.Calls(), (std::vector<std::string>{unitStop, unitStop}));

    // From this process's user, by the kernel's word: carried out for root or an administrator.
    const bool mayStop = rdhelper::GetCurrentUserID() == 0 || rdplatform::IsAdministrator(rdhelper::GetCurrentUserID());
    BCommand asked = rdinterprocessbase::MakeIpcControl(CInterProcessNetwork::kControlStopService);
    asked.SetParamU32(1, rdhelper::GetCurrentUserID());
    gui.SendToService(asked);
    if (mayStop) {
        ASSERT_TRUE(gui.WaitForCommands(3));
        EXPECT_EQ(gui.ReceivedCommands()[2].command.GetParamU32(1).value, rdhelper::GetCurrentUserID());
        EXPECT_TRUE(rdtest::Eventually([&] { return systemctl.Calls().size() == 3; }));
    } else {
        // A refusal sends nothing, so the test waits a second for a message that must not come and
        // then checks that no third call was made.
        EXPECT_FALSE(gui.WaitForCommands(3, std::chrono::seconds(1)));
        EXPECT_EQ(systemctl.Calls().size(), 2u);
    }
    rdplatform::SystemdControl::SetProgramForTesting("");
}

// A root-owned file is written, and a package installed, for a root service and a caller the
// kernel names root or an administrator, into the machine's folder and from a package only root
// controls; a service that is not root does neither.
TEST_F(InterProcessServerTest, RootFilesAndInstallsAreCarriedOutOnlyByARootServiceForAnAdministrator)
{
    namespace fs = std::filesystem;
    const rdtest::ScopedConfigFolders folders;
    const fs::path file = rdhelper::RootFileFolder() / "housekeeping-written";
    fs::create_directories(file.parent_path());
    // Removes what an earlier run may have left, so that finding the file later means that this
    // service wrote it.
    fs::remove(file);
    RecordingLocalProcess gui(kGui);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    // Sends a write request and a query behind it. The write has no answer of its own, so the
    // reply to the query shows that it has been handled.
    const auto request = [&](const std::wstring& path, const std::wstring& content) {
        BCommand write = rdinterprocessbase::MakeIpcControl(CInterProcessNetwork::kControlWriteRootFile);
        write.SetParamString(1, path);
        write.SetParamString(2, content);
        gui.SendToService(write);
        BCommand alive = rdinterprocessbase::MakeIpcControl(rdnetwork::IpcCommandRouter::kControlServiceAlive);
        gui.SendToService(alive);
    };
    // The first two requests lack a content or a path. The third is complete and is the one
    // expected to write the file.
    request(file.wstring(), L"");
    request(L"", L"content");
    request(file.wstring(), L"content");
    ASSERT_TRUE(gui.WaitForCommands(3));
    // Two conditions must hold: this process, which is the service here, runs as root, and the
    // requesting user is an administrator of the machine.
    const bool written = ::geteuid() == 0 && rdhelper::IsMachineAdministrator(rdhelper::GetCurrentUserID());
    EXPECT_EQ(fs::exists(file), written);
    if (written) {
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
        fs::remove(file);
    }

    // A package that others can change is never installed; a service that is not root installs nothing.
    rdtest::RecordingProgram installer;
    rdplatform::PackageInstaller::SetProgramForTesting(installer.Program());
    rdtest::ScratchFolder open;
    // Opens the folder to every user, so the package in it could be exchanged by others and must
    // be turned down even where installing is allowed.
    fs::permissions(open.Path(), fs::perms::all);
    std::ofstream(open.Path() / "update.deb") << "package";
    rdtest::LogCapture log;
    BCommand install = rdinterprocessbase::MakeIpcControl(CInterProcessNetwork::kControlInstallPackage);
    install.SetParamString(1, (open.Path() / "update.deb").wstring());
    gui.SendToService(install);
    BCommand alive = rdinterprocessbase::MakeIpcControl(rdnetwork::IpcCommandRouter::kControlServiceAlive);
    gui.SendToService(alive);
    // The fourth reply to a query: three belong to the writes, this one shows that the install
    // request is done.
    ASSERT_TRUE(gui.WaitForCommands(4));
    // The line comes from the check of the package file. Without the right to install, the request
    // ends before that check, and no such line is expected.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "is no package file that only root controls; not installed"),
              written ? 1 : 0);
    EXPECT_TRUE(installer.Calls().empty());
    rdplatform::PackageInstaller::SetProgramForTesting("");
}
