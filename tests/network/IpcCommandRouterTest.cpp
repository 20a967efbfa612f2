// The router over a stand-in of the IPC server: what parameter 253 makes it relay and carry out,
// the late relay of an announcement, the commands that act on the whole machine (only root or an
// administrator), the one owner check for every command aimed at a network session, the control
// commands it answers itself, a process's leaving, and the push of a session's Halvorn ID.
#include "network/IpcCommandRouter.h"
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "ipc/CProcessConnector.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcServiceHandshake.h"
#include "network/CInterProcessNetwork.h"
#include "network/CNetWatchdog.h"
#include "network/CProxyConfiguration.h"
#include "network/CTerminalServer.h"
#include "network/IPCHandler.h"
#include "network/IpcConnectionRecord.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDRouterClockSubscriptions.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "platform/NetworkReachability.h"
#include "platform/PowerNotifications.h"
#include "platform/UserAccount.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Settings.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ProgramProcess.h"
#include "support/RecordingLocalProcess.h"
#include "support/RecordingProcessConnector.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using rdhelper::BCommand;
using rdnetwork::IpcCommandRouter;
using rdnetwork::IpcConnectionRecord;

constexpr uint32_t kGui = rdhelper::CProcessConnector::ProcessType_GUI;
constexpr uint32_t kDesktop = rdhelper::CProcessConnector::ProcessType_Desktop;
constexpr uint32_t kNobody = 65534;

// Records what the router asks of the server; an announcement is accepted for the record's user.
class FakeConnectionServer : public rdnetwork::IIpcConnectionServer {
public:
    struct Sent {
        BCommand command;
        uint32_t mask = 0;
        int32_t session = 0;
        bool noQueue = false;
    };

    bool ReceiveInitIpc(const std::shared_ptr<IpcConnectionRecord>& record, const BCommand& command) override
    {
        events.push_back("InitIPC");
        if (!acceptInitIpc)
            return false;
        record->type = command.GetParamU32(rdinterprocessbase::InitIpcParam::ProcessType).value;
        record->session = int32_t(record->uid);
        record->established = true;
        return true;
    }
    void Close(const std::shared_ptr<rdhelper::CProcessConnector>&, uint32_t reason) override
    {
        events.push_back("Close " + std::to_string(reason));
    }
    void FlushPendingCommands(const std::shared_ptr<IpcConnectionRecord>&) override { events.push_back("Flush"); }
    void ContinueInitIpc(const std::shared_ptr<IpcConnectionRecord>&) override { events.push_back("Continue"); }
    bool Send(BCommand& command, uint32_t mask, int32_t session, bool noQueue) override
    {
        events.push_back("Send " + std::to_string(mask) + " to " + std::to_string(session));
        sent.push_back({command, mask, session, noQueue});
        return true;
    }
    std::vector<std::shared_ptr<IpcConnectionRecord>> Connections() const override { return connections; }

    bool acceptInitIpc = true;
    std::vector<std::string> events;
    std::vector<Sent> sent;
    std::vector<std::shared_ptr<IpcConnectionRecord>> connections;
};

// Notes which entry a session command reached.
class RecordingIPCHandler : public rdnetwork::IPCHandler {
public:
    using IPCHandler::IPCHandler;
    void HandleSessionControlCommand(BCommand&, uint32_t) override { calls.push_back("HandleSessionControlCommand"); }
    void ForwardPartnerCommand(BCommand&) override { calls.push_back("ForwardPartnerCommand"); }
    void HandleMeetingCommand(BCommand&) override { calls.push_back("HandleMeetingCommand"); }
    void ForwardMeetingAuthentication(BCommand&) override { calls.push_back("ForwardMeetingAuthentication"); }
    void ForwardRemoteSupportCommand(BCommand&) override { calls.push_back("ForwardRemoteSupportCommand"); }

    std::vector<std::string> calls;
};

class IpcCommandRouterTest : public ::testing::Test {
protected:
    IpcCommandRouterTest()
    {
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
    }
    ~IpcCommandRouterTest() override
    {
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // A connection of that user; announced as that type unless the type is 0.
    std::shared_ptr<IpcConnectionRecord> Record(uint32_t uid, uint32_t type, int32_t pid = 4000)
    {
        auto connector = std::make_shared<rdtest::RecordingProcessConnector>(int32_t(uid));
        connector->SetProcessID(pid);
        auto record = std::make_shared<IpcConnectionRecord>(
            connector, std::make_unique<rdinterprocessbase::IpcServiceHandshake>(uid, pid), uid);
        if (type != 0) {
            record->type = type;
            record->session = int32_t(uid);
            record->established = true;
        }
        return record;
    }
    static const rdtest::RecordingProcessConnector& ConnectorOf(const std::shared_ptr<IpcConnectionRecord>& record)
    {
        return static_cast<const rdtest::RecordingProcessConnector&>(*record->connector);
    }
    static BCommand Command(uint8_t commandClass, uint8_t type, std::optional<uint32_t> destination)
    {
        BCommand command(type, commandClass);
        command.SetParamU32(BCommand::ParamRequestId, 77);
        if (destination)
            command.SetParamU32(BCommand::ParamDestinationMask, *destination);
        return command;
    }
    // A network session of that OS session whose IPC handler records what reaches it.
    RecordingIPCHandler& Session(int32_t osSession, uint32_t& rdSessionId)
    {
        const auto session = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
        session->OSSessionID = osSession;
        auto handler = std::make_unique<RecordingIPCHandler>(*session);
        RecordingIPCHandler& recording = *handler;
        session->IPCHandlerMember = std::move(handler);
        rdSessionId = session->RDSessionID;
        sessions.push_back(session);
        return recording;
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(501); });
    std::vector<std::shared_ptr<rdnetwork::RDSessionInformation>> sessions;
    FakeConnectionServer server;
    rdnetwork::RDRouterClockSubscriptions routerTime;
    IpcCommandRouter router{server, routerTime};
};

TEST_F(IpcCommandRouterTest, TheDestinationMaskDecidesWhatIsRelayedAndWhatTheServiceCarriesOut)
{
    struct Case {
        std::optional<uint32_t> destination;
        std::vector<std::string> events;
        bool answered;
    };
    // Control_ServiceAlive without parameter 1 is a query the service answers.
    const Case cases[] = {
        {std::nullopt, {}, false},
        {6, {"Send 6 to 501"}, false},
        {2, {"Send 2 to 501"}, false}, // the GUI gets its own copy back
        {1, {}, true},
        {7, {"Send 6 to 501"}, true},
        {0x41, {}, true}, // bits outside the relay mask relay nothing
    };
    for (const Case& c : cases) {
        const auto gui = Record(501, kGui);
        server.events.clear();
        BCommand query = Command(BCommand::ClassIpcControl, IpcCommandRouter::kControlServiceAlive, c.destination);
        EXPECT_TRUE(router.Route(gui, query));
        EXPECT_EQ(server.events, c.events) << c.destination.value_or(0xFFFF);
        const auto answers = ConnectorOf(gui).Sent();
        ASSERT_EQ(answers.size(), c.answered ? 1u : 0u) << c.destination.value_or(0xFFFF);
        if (c.answered) {
            EXPECT_EQ(answers[0].GetParamU8(1).value, 1);
            EXPECT_EQ(answers[0].GetParamU32(BCommand::ParamAnsweredRequest).value, 77u);
        }
    }
    // An answer (parameter 1 present) is not answered again.
    const auto gui = Record(501, kGui);
    BCommand answer = Command(BCommand::ClassIpcControl, IpcCommandRouter::kControlServiceAlive, 1);
    answer.SetParamU8(1, 1);
    router.Route(gui, answer);
    EXPECT_TRUE(ConnectorOf(gui).Sent().empty());
}

// The GUI's mirror of the contacts list carries decrypted passwords to the monitoring process:
// it reaches only one that is there now, and is never kept for whichever process of that type
// comes later. Other relays are kept as ever.
TEST_F(IpcCommandRouterTest, BuddyCommandsAreRelayedOnlyToProcessesThereNow)
{
    constexpr uint32_t kMonitoring = 16;
    const auto gui = Record(501, kGui);
    BCommand mirror = Command(BCommand::ClassAccount, 6, kMonitoring);
    mirror.SetParamString(35, L"s3cret");
    BCommand setting = Command(BCommand::ClassIpcControl, IpcCommandRouter::kControlServiceAlive, kMonitoring);
    ASSERT_TRUE(router.Route(gui, mirror));
    ASSERT_TRUE(router.Route(gui, setting));
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[0].mask, kMonitoring);
    EXPECT_TRUE(server.sent[0].noQueue);
    EXPECT_FALSE(server.sent[1].noQueue);
}

TEST_F(IpcCommandRouterTest, AnAnnouncementIsCarriedOutFirstAndThenRelayedToTheSessionItMadeKnown)
{
    const auto desktop = Record(501, 0);
    BCommand announcement = Command(BCommand::ClassIpcControl, rdinterprocessbase::IpcControl::InitIPC, 7);
    announcement.SetParamU32(rdinterprocessbase::InitIpcParam::ProcessType, kDesktop);
    EXPECT_TRUE(router.Route(desktop, announcement));
    EXPECT_EQ(server.events, (std::vector<std::string>{"InitIPC", "Send 6 to 501"}));

    // Refused: nothing is relayed, nothing more is read.
    server.events.clear();
    server.acceptInitIpc = false;
    const auto refused = Record(502, 0);
    EXPECT_FALSE(router.Route(refused, announcement));
    EXPECT_EQ(server.events, (std::vector<std::string>{"InitIPC"}));

    // Before its announcement a process can send nothing else.
    server.events.clear();
    BCommand early = Command(BCommand::ClassIpcControl, IpcCommandRouter::kControlServiceAlive, 1);
    EXPECT_FALSE(router.Route(Record(503, 0), early));
    EXPECT_EQ(server.events, (std::vector<std::string>{"Close 5"}));
}

TEST_F(IpcCommandRouterTest, CommandsThatActOnTheWholeMachineNeedRootOrAnAdministrator)
{
    ASSERT_FALSE(rdplatform::IsAdministrator(kNobody));
    struct Case {
        uint8_t commandClass;
        uint8_t type;
    };
    const Case cases[] = {{BCommand::ClassIpcControl, IpcCommandRouter::kControlSetting},
                          {BCommand::ClassIpcControl, IpcCommandRouter::kControlForceMasterLogin},
                          {BCommand::ClassIpcControl, IpcCommandRouter::kControlReloadMachineSettings},
                          {BCommand::ClassIpcControl, IpcCommandRouter::kControlStopService},
                          {BCommand::ClassSessionControl, IpcCommandRouter::kSessionControlSwitchDesktop}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.commandClass) + "/" + std::to_string(c.type);
        rdtest::LogCapture caseLog;
        const auto foreign = Record(kNobody, kGui);
        BCommand fromNobody = Command(c.commandClass, c.type, 3);
        EXPECT_TRUE(router.Route(foreign, fromNobody));
        EXPECT_EQ(rdtest::CountContaining(caseLog.Lines(), "of user 65534, who is no administrator, refused"), 1)
            << what;
        EXPECT_TRUE(ConnectorOf(foreign).Sent().empty()) << what;
        ASSERT_FALSE(server.sent.empty());
        EXPECT_EQ(server.sent.back().mask, kGui) << what << ": still relayed within its own OS session";

        const auto root = Record(0, kGui);
        BCommand fromRoot = Command(c.commandClass, c.type, 1);
        router.Route(root, fromRoot);
        EXPECT_EQ(rdtest::CountContaining(caseLog.Lines(), "who is no administrator"), 1) << what;
    }
    // What root's commands did, where it shows here: the service's end is carried out (by the IPC
    // server, which this test has not), the reload (which also sets the logger from the machine
    // settings) is acknowledged.
    rdtest::LogCapture caseLog;
    const auto root = Record(0, kGui);
    BCommand stop = Command(BCommand::ClassIpcControl, IpcCommandRouter::kControlStopService, 1);
    router.Route(root, stop);
    EXPECT_EQ(rdtest::CountContaining(caseLog.Lines(), "is not carried out here yet"), 0) << caseLog.Text();
    BCommand reload = Command(BCommand::ClassIpcControl, IpcCommandRouter::kControlReloadMachineSettings, 1);
    router.Route(root, reload);
    ASSERT_EQ(ConnectorOf(root).Sent().size(), 1u);
    EXPECT_EQ(ConnectorOf(root).Sent()[0].GetType(), IpcCommandRouter::kControlReloadMachineSettings);
    EXPECT_EQ(ConnectorOf(root).Sent()[0].GetParamU32(BCommand::ParamAnsweredRequest).value, 77u);
}

TEST_F(IpcCommandRouterTest, EveryCommandForANetworkSessionIsTakenOnlyFromTheOSSessionThatOwnsIt)
{
    uint32_t ownId = 0;
    uint32_t foreignId = 0;
    RecordingIPCHandler& own = Session(501, ownId);
    RecordingIPCHandler& foreign = Session(502, foreignId);
    struct Case {
        uint8_t commandClass;
        uint8_t type;
        const char* entry;
    };
    const Case cases[] = {
        {BCommand::ClassSessionControl, 4, "HandleSessionControlCommand"},
        {BCommand::ClassSessionControl, 19, "HandleSessionControlCommand"},
        {BCommand::ClassSession, 40, "ForwardPartnerCommand"},
        {BCommand::ClassSession, 255, "ForwardPartnerCommand"}, // no type is an exception
        {BCommand::ClassMeeting, 5, "HandleMeetingCommand"},
        {8, 5, "ForwardMeetingAuthentication"},
        {BCommand::ClassRemoteSupport, 9, "ForwardRemoteSupportCommand"},
    };
    const auto gui = Record(501, kGui);
    for (const Case& c : cases) {
        own.calls.clear();
        foreign.calls.clear();
        BCommand toForeign = Command(c.commandClass, c.type, 1);
        toForeign.SetParamU32(BCommand::ParamSessionId, foreignId);
        router.Route(gui, toForeign);
        BCommand toOwn = Command(c.commandClass, c.type, 1);
        toOwn.SetParamU32(BCommand::ParamSessionId, ownId);
        router.Route(gui, toOwn);
        EXPECT_TRUE(foreign.calls.empty()) << int(c.commandClass) << "/" << int(c.type);
        EXPECT_EQ(own.calls, std::vector<std::string>{c.entry}) << int(c.commandClass) << "/" << int(c.type);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "command from session 501, should be 502"), 5)
        << "each refusal is logged, up to the limiter's bound";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "from OS session 501 for session"), 2);
}

TEST_F(IpcCommandRouterTest, TheServiceAnswersTheSessionCountAndIgnoresAnUnknownRouterTimeAction)
{
    const auto gui = Record(501, kGui);
    BCommand count = Command(BCommand::ClassIpcControl, IpcCommandRouter::kControlSessionCount, 1);
    router.Route(gui, count);
    ASSERT_EQ(ConnectorOf(gui).Sent().size(), 1u);
    EXPECT_EQ(ConnectorOf(gui).Sent()[0].GetParamU32(1).value, 0u);
    EXPECT_EQ(ConnectorOf(gui).Sent()[0].GetParamU32(BCommand::ParamAnsweredRequest).value, 77u);

    BCommand subscribe = Command(BCommand::ClassIpcControl, rdnetwork::RDRouterClockSubscriptions::kRequestType, 1);
    subscribe.SetParamU32(1, 3);
    router.Route(gui, subscribe);
    EXPECT_EQ(ConnectorOf(gui).Sent().size(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Receive_SubscribeToRouterTime() Unknown action 3"), 1);

    BCommand ready = Command(BCommand::ClassIpcControl, rdinterprocessbase::IpcControl::IPCConnected, 1);
    router.Route(gui, ready);
    EXPECT_EQ(server.events, (std::vector<std::string>{"Flush"}));
}

TEST_F(IpcCommandRouterTest, MasterBoundCommandsCopyOnlyTheListedTypesToTheExternalProcess)
{
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled, true, true,
                          rdhelper::ChangedByLogic);
    const auto gui = Record(501, kGui);
    for (const uint8_t type : {uint8_t(5), uint8_t(6), uint8_t(70)}) {
        BCommand command = Command(13, type, 1);
        router.Route(gui, command);
    }
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[0].command.GetType(), 5);
    EXPECT_EQ(server.sent[1].command.GetType(), 70);
    EXPECT_EQ(server.sent[0].mask, 16u);
    EXPECT_EQ(server.sent[0].session, 501);
    EXPECT_TRUE(server.sent[0].noQueue);

    settings->SetProperty(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled, false, true,
                          rdhelper::ChangedByLogic);
    BCommand command = Command(BCommand::ClassAccount, 5, 1);
    router.Route(gui, command);
    EXPECT_EQ(server.sent.size(), 2u);
}

TEST_F(IpcCommandRouterTest, AProcessThatSaysItLeavesIsClosedAndForgottenByTheTable)
{
    terminal->ProcessConnected(4001, 501, kGui);
    const auto gui = Record(501, kGui, 4001);
    BCommand leaving = Command(BCommand::ClassIpcControl, rdinterprocessbase::IpcControl::DisconnectIPC, 1);
    leaving.SetParamU32(1, 1);
    EXPECT_FALSE(router.Route(gui, leaving));
    EXPECT_EQ(server.events, (std::vector<std::string>{"Close 1"})) << "closed for the process's own reason";
    EXPECT_EQ(terminal->GetStartedProcessID(501, kGui), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received DisconnectIPC from processID 4001 (ProcessType: 2 in "
                                                   "Session 501) with reason 1"),
              1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "remote log-off"), 0);

    // While the partner's log-off request counts, a process that leaves leaves for it.
    terminal->SetRemoteLogoffTime(501, std::chrono::system_clock::now());
    const auto desktop = Record(501, kDesktop, 4002);
    BCommand again = Command(BCommand::ClassIpcControl, rdinterprocessbase::IpcControl::DisconnectIPC, 1);
    EXPECT_FALSE(router.Route(desktop, again));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "process 4002 leaves for the remote log-off of session 501 (reason 2)"),
              1);
    EXPECT_EQ(server.events.back(), "Close 2") << "the others learn of the log-off";
}

TEST_F(IpcCommandRouterTest, ASessionsHalvornIDReachesItsAnnouncedConnectionsAsASetting)
{
    const auto gui501 = Record(501, kGui, 11);
    const auto desktop501 = Record(501, kDesktop, 12);
    const auto gui502 = Record(502, kGui, 13);
    const auto unannounced = Record(501, 0, 14);
    server.connections = {gui501, desktop501, gui502, unannounced};
    // (process ID, pushed ID) in the order of the connections.
    const auto pushed = [&] {
        std::vector<std::pair<int32_t, int32_t>> seen;
        for (const auto& record : server.connections)
            for (const BCommand& command : ConnectorOf(record).Sent())
                if (command.GetType() == IpcCommandRouter::kControlSetting &&
                    command.GetParamString(rdhelper::Settings::ParamKey).value == IpcCommandRouter::kClientIdOfSession)
                    seen.emplace_back(
                        record->connector->GetProcessID(),
                        std::get<int32_t>(
                            command.GetParamAny(rdhelper::Settings::ParamValue, rdhelper::Settings::ParamValueType).value));
        return seen;
    };
    using Pushes = std::vector<std::pair<int32_t, int32_t>>;

    router.SetHalvornIDforSession(900, 501, false);
    EXPECT_EQ(pushed(), (Pushes{{11, 900}, {12, 900}}));
    EXPECT_EQ(gui501->connector->GetHalvornID(), 900u);
    EXPECT_EQ(gui502->connector->GetHalvornID(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SetHalvornIDforSession() id=900 session=501 ptype=4"), 1);

    router.SetHalvornIDforSession(901, 502, true);
    EXPECT_EQ(pushed(), (Pushes{{11, 900}, {12, 900}}));

    router.SetHalvornIDforSession(902, -1, false);
    EXPECT_EQ(pushed(), (Pushes{{11, 900}, {11, 902}, {12, 900}, {12, 902}, {13, 902}}));
    EXPECT_EQ(gui502->connector->GetHalvornID(), 902u);
}

// Control-centre requests that name the service go to its relays; relayed elsewhere only, they do not.
TEST_F(IpcCommandRouterTest, ControlCentreRequestsForTheServiceReachItsRelays)
{
    std::vector<uint32_t> keysAskedFor;
    std::vector<std::wstring> pings;
    rdnetwork::ControlCenterPacketRelay::Links links;
    links.requestPublicKey = [&](uint32_t id, rdnetwork::ControlCenterPacketRelay::KeyCallback) {
        keysAskedFor.push_back(id);
    };
    links.localAddresses = [] { return std::vector<std::wstring>{L"10.1.1.1"}; };
    links.ping = [&](const std::wstring& httpIn, const std::wstring&, std::function<void()>) {
        pings.push_back(httpIn);
    };
    IpcCommandRouter withRelays{server, routerTime, links};
    const auto gui = Record(1000, kGui);

    BCommand packet = Command(BCommand::ClassIpcControl, rdnetwork::ControlCenterPacketRelay::kPacketType, 1);
    packet.SetParamU32(2, 777);
    BCommand ping = Command(BCommand::ClassIpcControl, rdnetwork::ControlCenterPacketRelay::kPingClientType, 1);
    for (BCommand* command : {&packet, &ping}) {
        BCommand elsewhere = *command;
        elsewhere.SetParamU32(BCommand::ParamDestinationMask, kDesktop);
        EXPECT_TRUE(withRelays.Route(gui, elsewhere));
        EXPECT_TRUE(withRelays.Route(gui, *command));
    }
    EXPECT_EQ(keysAskedFor, std::vector<uint32_t>{777});
    EXPECT_EQ(pings, std::vector<std::wstring>{L"10.1.1.1:80"});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "is not carried out here yet"), 0);
}

// The real server, with a process of the unprivileged user beside one of root. The kernel names a
// socket's owner by the credentials of the thread that opens it, and a raw system call changes
// those of the calling thread alone: one thread opens the other user's connection while the rest
// of the test stays root.
class RouterAsAnotherUserTest : public ::testing::Test {
protected:
    RouterAsAnotherUserTest()
    {
        settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), true, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::InterProcessNetworkInstance.Set(server);
        server->Start(rdnetwork::kNetworkModeStandAlone);
    }
    ~RouterAsAnotherUserTest() override
    {
        server->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    bool ConnectAs(rdtest::RecordingLocalProcess& process, uid_t uid)
    {
        bool connected = false;
        std::thread([&] {
            if (::syscall(SYS_setresuid, uid, uid, 0) != 0)
                return;
            connected = process.Connect(server->GetPort());
            (void)::syscall(SYS_setresuid, 0, 0, 0);
        }).join();
        return connected;
    }

    // A bare socket of that user: whether the service closes it before anything is sent on it.
    bool ClosedUnreadAs(uid_t uid)
    {
        int socket = -1;
        std::thread([&] {
            if (::syscall(SYS_setresuid, uid, uid, 0) != 0)
                return;
            socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            (void)::syscall(SYS_setresuid, 0, 0, 0);
        }).join();
        if (socket < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server->GetPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool closed = false;
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // A generous bound against a hang, not a time-out the test waits for.
            pollfd readable{socket, POLLIN, 0};
            uint8_t byte = 0;
            closed = ::poll(&readable, 1, 20000) == 1 && ::recv(socket, &byte, 1, 0) <= 0;
        }
        ::close(socket);
        return closed;
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(0); });
    std::shared_ptr<rdnetwork::CInterProcessNetwork> server = std::make_shared<rdnetwork::CInterProcessNetwork>();
};

TEST_F(RouterAsAnotherUserTest, TheKernelsUserDecidesMachineWideCommandsAndWhoseSessionsAProcessReaches)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "opening a connection as another user needs root";
    const auto session = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
    session->OSSessionID = 0;
    auto handler = std::make_unique<RecordingIPCHandler>(*session);
    RecordingIPCHandler& reached = *handler;
    session->IPCHandlerMember = std::move(handler);

    rdtest::RecordingLocalProcess nobody(kGui, {}, kNobody);
    ASSERT_TRUE(ConnectAs(nobody, kNobody));
    BCommand reload(IpcCommandRouter::kControlReloadMachineSettings, BCommand::ClassIpcControl);
    nobody.SendToService(reload);
    BCommand partner(40, BCommand::ClassSession);
    partner.SetParamU32(BCommand::ParamSessionId, session->RDSessionID);
    nobody.SendToService(partner);
    // Answered after the two before it: by then they were refused.
    BCommand alive(IpcCommandRouter::kControlServiceAlive, BCommand::ClassIpcControl);
    nobody.SendToService(alive);
    ASSERT_TRUE(nobody.WaitForCommands(1));
    const auto received = nobody.ReceivedCommands();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().command.GetType(), IpcCommandRouter::kControlServiceAlive);
    for (const auto& one : received)
        EXPECT_NE(one.command.GetType(), IpcCommandRouter::kControlReloadMachineSettings) << "no acknowledgement";
    EXPECT_TRUE(reached.calls.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "of user 65534, who is no administrator, refused"), 1) << log.Text();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "command from session 65534, should be 0"), 1);

    rdtest::RecordingLocalProcess root(kGui);
    ASSERT_TRUE(root.Connect(server->GetPort()));
    root.SendToService(partner);
    root.SendToService(reload);
    const auto acknowledged = [&] {
        for (const auto& one : root.ReceivedCommands())
            if (one.command.GetType() == IpcCommandRouter::kControlReloadMachineSettings)
                return true;
        return false;
    };
    EXPECT_TRUE(rdtest::Eventually(acknowledged));
    EXPECT_EQ(reached.calls, std::vector<std::string>{"ForwardPartnerCommand"});
}

// The console user's proxy password stays in the service: another user's process, connected or
// connecting, never receives it.
TEST_F(RouterAsAnotherUserTest, AnotherUsersProcessIsNotSentTheProxyPassword)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "opening a connection as another user needs root";
    rdtest::RecordingLocalProcess nobody(kGui, {}, kNobody);
    ASSERT_TRUE(ConnectAs(nobody, kNobody));
    ASSERT_TRUE(rdtest::Eventually([&] { return terminal->IsProcessConnected(int(kNobody), kGui); }));
    // The service's own link for the settings' changes, as its start-up makes it.
    rdnetwork::MachineSettings::NetworkLinks links;
    links.sendToProcesses = [weak = std::weak_ptr<rdnetwork::CInterProcessNetwork>(server)](
                                const BCommand& command, uint32_t mask, int32_t session) {
        BCommand copy = command;
        const auto ipc = weak.lock();
        return ipc && ipc->SendBCommand(copy, mask, session, false);
    };
    settings->SetNetworkLinks(links);
    // The console user's answer to the proxy's question, saved (as the proxy dialog does).
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kProxyPasswordAES, std::wstring(L"proxy-secret"), false,
                          rdhelper::ChangedByLogic);
    BCommand alive(IpcCommandRouter::kControlServiceAlive, BCommand::ClassIpcControl);
    nobody.SendToService(alive);
    const auto answered = [&] {
        for (const auto& one : nobody.ReceivedCommands())
            if (one.command.GetType() == IpcCommandRouter::kControlServiceAlive)
                return true;
        return false;
    };
    ASSERT_TRUE(rdtest::Eventually(answered));
    for (const auto& one : nobody.ReceivedCommands()) {
        const auto value = one.command.GetParamAny(rdhelper::Settings::ParamValue, rdhelper::Settings::ParamValueType).value;
        const std::wstring* text = std::get_if<std::wstring>(&value);
        EXPECT_FALSE(text && *text == L"proxy-secret")
            << "user 65534 got it as " << rdhelper::WStringToUtf8(one.command.GetParamString(rdhelper::Settings::ParamKey).value);
    }
}

// A service that does not run as root is its own user's: the processes of any other user, root's
// among them, are closed before they are read. (As root it serves every user; the tests above.)
TEST_F(RouterAsAnotherUserTest, AServiceThatIsNotRootAdmitsOnlyItsOwnUsersProcesses)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "opening a connection as another user needs root";
    server->SetServiceUserID(kNobody);
    for (const uid_t other : {uid_t(0), uid_t(kNobody - 1)})
        EXPECT_TRUE(ClosedUnreadAs(other)) << other;
    rdtest::RecordingLocalProcess own(kGui, {}, kNobody);
    ASSERT_TRUE(ConnectAs(own, kNobody));
    EXPECT_EQ(server->GetProcessTypesOfOSSession(int(kNobody)), 1u | kGui);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "a connection of user 0 is closed; this service serves user 65534 alone"), 1)
        << log.Text();
    EXPECT_EQ(rdtest::CountContaining(lines, "a connection of user 65533 is closed"), 1);
}

// The process ID the session table keys a process by is the process's own word where the kernel
// cannot name the socket's owner, so two OS sessions' entries may carry the same one; here both
// connections are the test's own, and share its ID. The one that leaves takes only its own
// session's entry with it, however it leaves.
TEST_F(RouterAsAnotherUserTest, AProcessThatLeavesTakesOnlyItsOwnOSSessionsEntryOutOfTheTable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "opening a connection as another user needs root";
    rdtest::RecordingLocalProcess root(kGui);
    ASSERT_TRUE(root.Connect(server->GetPort()));
    ASSERT_TRUE(rdtest::Eventually([&] { return terminal->IsProcessConnected(0, kGui); }));
    rdtest::RecordingLocalProcess nobody(kGui, {}, kNobody);
    ASSERT_TRUE(ConnectAs(nobody, kNobody));
    ASSERT_TRUE(rdtest::Eventually([&] { return terminal->IsProcessConnected(int(kNobody), kGui); }));
    ASSERT_EQ(terminal->GetStartedProcessID(0, kGui), terminal->GetStartedProcessID(int(kNobody), kGui));

    nobody.Disconnect();
    EXPECT_TRUE(rdtest::Eventually([&] { return !terminal->IsProcessConnected(int(kNobody), kGui); }));
    EXPECT_TRUE(terminal->IsProcessConnected(0, kGui)) << "root's GUI is still there";
}

// The explicit proxy of the proxy list is the machine's own, as its settings are: only root or an
// administrator sets it. The system proxies a GUI found are taken from the console user's GUI.
TEST_F(RouterAsAnotherUserTest, OnlyRootOrAnAdministratorSetsTheMachinesProxy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "opening a connection as another user needs root";
    using rdnetwork::CProxyConfiguration;
    const auto proxies = std::make_shared<CProxyConfiguration>(settings);
    rdnetwork::ProxyConfigurationInstance.Set(proxies);
    const auto proxyList = [](const std::wstring& address, bool isExplicit) {
        BCommand list(IpcCommandRouter::kControlProxyList, BCommand::ClassIpcControl);
        if (isExplicit) {
            list.SetParamInt32(CProxyConfiguration::ParamExplicitType, 1);
            list.SetParamString(CProxyConfiguration::ParamExplicitAddress, address);
        } else {
            list.AddParamVector(CProxyConfiguration::ParamFoundProxies, std::vector<std::wstring>{address},
                                [](const std::wstring& text) { return rdhelper::WStringToUtf16Buffer(text, false); });
        }
        return list;
    };
    const auto answered = [](rdtest::RecordingLocalProcess& process, std::size_t before) {
        BCommand alive(IpcCommandRouter::kControlServiceAlive, BCommand::ClassIpcControl);
        process.SendToService(alive);
        return process.WaitForCommands(before + 1);
    };

    rdtest::RecordingLocalProcess nobody(kGui, {}, kNobody);
    ASSERT_TRUE(ConnectAs(nobody, kNobody));
    BCommand explicitProxy = proxyList(L"10.9.8.7:3128", true);
    nobody.SendToService(explicitProxy);
    BCommand found = proxyList(L"10.9.8.6:8080", false);
    nobody.SendToService(found);
    ASSERT_TRUE(answered(nobody, nobody.ReceivedCommands().size()));
    EXPECT_EQ(settings->GetString(rdhelper::Settings::kProxyIP), L"") << "set by the unprivileged user";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "of user 65534, who is no administrator, refused"), 1);
    const auto candidates = proxies->GetCandidates();
    EXPECT_EQ(std::count_if(candidates.begin(), candidates.end(),
                            [](const auto& candidate) { return candidate.host == L"10.9.8.6"; }),
              0)
        << "the found list of a user who is not at the console is taken";
    EXPECT_EQ(std::count_if(candidates.begin(), candidates.end(),
                            [](const auto& candidate) { return candidate.host == L"10.9.8.7"; }),
              0);

    rdtest::RecordingLocalProcess root(kGui);
    ASSERT_TRUE(root.Connect(server->GetPort()));
    root.SendToService(explicitProxy);
    ASSERT_TRUE(answered(root, root.ReceivedCommands().size()));
    EXPECT_EQ(settings->GetString(rdhelper::Settings::kProxyIP), L"10.9.8.7:3128");
    rdnetwork::ProxyConfigurationInstance.Reset();
}

#if defined(RD_IPC_PEER_PATH)
// The watchdog's platform, with nothing to report.
struct QuietReachability : rdplatform::ReachabilityWatch {
    bool FollowsRoutingMessages() const override { return true; }
};
struct QuietPower : rdplatform::PowerNotifications {};

// Another local user's process (run through setpriv as nobody) reports found proxies, one of them
// with a line end, and asks for the proxy in use. Only the console user's GUI is heard: it learns
// the proxy's user, and what it found of a proxy's form becomes a candidate. Anyone else's planted
// proxy is never one, so however well it answers the watchdog's probe it never becomes the proxy
// that the service's connections and its credentials question use.
TEST_F(RouterAsAnotherUserTest, OnlyTheConsoleUsersGuiReportsFoundProxiesOrLearnsTheProxysUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process of another user needs root";
    using rdnetwork::CProxyConfiguration;
    settings->SetProperty(rdhelper::Settings::kProxyType, int32_t(2), false, rdhelper::ChangedByLogic);
    settings->SetProperty(rdhelper::Settings::kProxyIP, std::wstring(L"10.1.2.3:3128"), false, rdhelper::ChangedByLogic);
    settings->SetProperty(rdhelper::Settings::kProxyUsername, std::wstring(L"proxy-admin"), false,
                          rdhelper::ChangedByLogic);
    settings->SetProperty(rdnetwork::MachineSettings::kAllowedConnectionProtocols, int32_t(4), false,
                          rdhelper::ChangedByLogic);
    settings->SetProperty(rdnetwork::MachineSettings::kConnectionProtocol, int32_t(4), false, rdhelper::ChangedByLogic);
    const std::wstring planted = L"10.66.66.66";
    struct Case {
        const char* name;
        int64_t console;
        uint32_t type;
        bool heard;
    };
    const Case cases[] = {
        {"a GUI of a user who is not at the console", 0, kGui, false},
        {"a desktop process of the console user", kNobody, kDesktop, false},
        {"the console user's GUI", kNobody, kGui, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture caseLog;
        rdnetwork::CTerminalServer::SetInstance(
            std::make_shared<rdnetwork::CTerminalServer>([console = c.console] { return console; }));
        const auto proxies = std::make_shared<CProxyConfiguration>(settings);
        rdnetwork::ProxyConfigurationInstance.Set(proxies);

        rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
        rdtest::ProgramProcess peer(RD_IPC_PEER_PATH, home.Path(),
                                    {"--port", std::to_string(server->GetPort()), "--type", std::to_string(c.type),
                                     "--found-proxies", "10.66.66.66:3128|evil\nline:8080", "--proxy-info", "1"});
        ASSERT_EQ(peer.Uid(), kNobody);
        ASSERT_EQ(peer.WaitForExit(), 0) << peer.Output();
        const std::string output = peer.Output();
        EXPECT_NE(output.find("alive"), std::string::npos) << output;
        EXPECT_EQ(output.find("proxy-info user=proxy-admin") != std::string::npos, c.heard) << output;
        const auto candidates = proxies->GetCandidates();
        EXPECT_EQ(std::count_if(candidates.begin(), candidates.end(),
                                [&](const auto& candidate) { return candidate.host == planted; }),
                  c.heard ? 1 : 0);
        EXPECT_EQ(candidates.size(), c.heard ? 2u : 1u) << "the host with a line end is no candidate";
        const auto stored = std::get<std::vector<std::wstring>>(settings->GetValue(CProxyConfiguration::kProxyAutoList));
        EXPECT_EQ(stored.size(), c.heard ? 1u : 0u);
        EXPECT_EQ(rdtest::CountContaining(caseLog.Lines(), "neither the console user's GUI nor an administrator, refused"),
                  c.heard ? 0 : 2)
            << caseLog.Text();

        // The watchdog's probe, which only the planted proxy answers.
        std::vector<std::wstring> probed;
        rdnetwork::CNetWatchdog::Links links;
        links.proxyConfiguration = [proxies] { return proxies; };
        links.ping = [&](const std::string&, uint16_t, const std::optional<rdhelper::ProxyOptions>& proxy, uint32_t,
                         bool, rdnetwork::CNetWatchdog::PingResult result) {
            probed.push_back(proxy ? proxy->host : L"");
            result(proxy && proxy->host == planted);
        };
        rdnetwork::CNetWatchdogLinux::Platform platform;
        platform.watchReachability = [](auto) { return std::make_unique<QuietReachability>(); };
        platform.registerForSystemPower = [](auto) { return std::make_unique<QuietPower>(); };
        const auto watchdog = std::make_shared<rdnetwork::CNetWatchdogLinux>(settings, links, platform);
        bool reachable = false;
        watchdog->CheckConnectivity([&](bool ok, const std::optional<rdhelper::ProxyOptions>&) { reachable = ok; });
        EXPECT_EQ(reachable, c.heard);
        EXPECT_EQ(proxies->GetCurrentProxy().host == planted, c.heard) << "the working proxy";
        EXPECT_EQ(std::count(probed.begin(), probed.end(), planted), c.heard ? 1 : 0);
        rdnetwork::ProxyConfigurationInstance.Reset();
    }
}
#endif

} // namespace
