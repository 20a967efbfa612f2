#include "network/CInterProcessNetwork.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "ipc/CLocalAcceptServer.h"
#include "ipc/CProcessConnector.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcServiceHandshake.h"
#include "ipc/UserIdentity.h"
#include "network/CKeepAliveClientClient.h"
#include "network/CTerminalServer.h"
#include "network/IpcCommandRouter.h"
#include "network/IpcConnectionRecord.h"
#include "network/IRDClock.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkStartup.h"
#include "network/ProviderRegistrationRelay.h"
#include "network/RDRouterClock.h"
#include "network/RDRouterClockSubscriptions.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionInformationManager.h"
#include "platform/ProcessIdentity.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace rdnetwork {

namespace Keys = rdclientbase::ClientSettingsKeys;
namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;
using rdhelper::CProcessConnector;
using rdinterprocessbase::IpcServiceHandshake;
namespace IpcControl = rdinterprocessbase::IpcControl;

namespace {

constexpr uint32_t kServiceType = CProcessConnector::ProcessType_Service;
constexpr uint32_t kGuiType = CProcessConnector::ProcessType_GUI;
constexpr uint32_t kDesktopType = CProcessConnector::ProcessType_Desktop;
constexpr uint8_t kParamSessionId = 252;

uint8_t ClassOf(const BCommand& command)
{
    return command.GetParamU8(BCommand::ParamCommandClass).value;
}

// The setting's 0 lets the system pick, for tests; anything else is resolved as every process does.
uint16_t ConfiguredPort()
{
    const auto settings = MachineSettingsInstance.Get();
    if (settings && settings->HasProperty(rdhelper::Settings::kIPCPortService) &&
        settings->GetInt(rdhelper::Settings::kIPCPortService) == 0)
        return 0;
    const uint16_t port = rdhelper::GetIPCPortService(settings);
    return port ? port : rdhelper::Settings::kDefaultIPCPortService;
}

} // namespace

IpcConnectionRecord::IpcConnectionRecord(std::shared_ptr<CProcessConnector> connector,
                                         std::unique_ptr<IpcServiceHandshake> handshake, uint32_t uid)
    : connector(std::move(connector)), handshake(std::move(handshake)), uid(uid)
{
}

IpcConnectionRecord::~IpcConnectionRecord() = default;

struct CInterProcessNetwork::Server : std::enable_shared_from_this<Server>, IIpcConnectionServer {
    using Connection = IpcConnectionRecord;
    struct Waiting {
        BCommand command;
        uint32_t rdSessionId = 0;
    };
    using Sends = std::vector<std::pair<std::shared_ptr<CProcessConnector>, BCommand>>;
    // A process type of an OS session.
    using QueueKey = std::pair<int32_t, uint32_t>;

    CProcessConnector::EventFunction MakeEventFunction()
    {
        return [weak = weak_from_this()](const std::weak_ptr<CProcessConnector>& connector,
                                         CProcessConnector::EventFuncError event) {
            if (const auto self = weak.lock())
                if (const auto locked = connector.lock())
                    self->OnEvent(locked, event);
        };
    }

    void Listen(uint16_t port)
    {
        auto weak = weak_from_this();
        try {
            auto server = std::make_unique<rdhelper::CLocalAcceptServer>(
                port, MakeEventFunction(), std::array<uint8_t, 4>{127, 0, 0, 1},
                [weak](const std::shared_ptr<rdhelper::CTcpProcessConnector>& connector) {
                    if (const auto self = weak.lock())
                        self->Admit(connector);
                });
            RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork::Start(): local processes connect on "
                                                  L"127.0.0.1:%1%") %
                                       server->GetPort());
            std::lock_guard held(lock);
            tcp = std::move(server);
            listenProblem.clear();
        } catch (const boost::system::system_error& error) {
            {
                std::lock_guard held(lock);
                listenProblem = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (" + error.code().message() + ")";
            }
            rdhelper::LogException(
                (boost::wformat(L"CInterProcessNetwork::Start(): cannot listen on 127.0.0.1:%1%, only in-process "
                                L"connections") %
                 port)
                    .str(),
                error);
        }
    }

    void Stop()
    {
        std::shared_ptr<rdhelper::CLocalAcceptServer> server;
        std::vector<std::shared_ptr<CProcessConnector>> open;
        {
            std::lock_guard held(lock);
            server = std::move(tcp);
            for (auto& [key, connection] : connections)
                open.push_back(connection->connector);
            connections.clear();
            queues.clear();
        }
        if (server)
            server->Stop();
        intra->StopAll();
        for (const auto& connector : open) {
            routerTime->Unsubscribe(connector);
            connector->Close(CProcessConnector::EventNoError);
        }
    }

    // Before the connection reads: the kernel's word on the peer or no connection.
    bool Admit(const std::shared_ptr<CProcessConnector>& connector)
    {
        const auto uid = connector->GetVerifiedUserID();
        if (!uid) {
            RD_LOG(LogLevel::Critical, L"CInterProcessNetwork: a connection without a known peer user is closed");
            connector->Close(CProcessConnector::EventNoError);
            return false;
        }
        std::lock_guard held(lock);
        std::shared_ptr<Connection>& connection = connections[connector.get()];
        if (!connection)
            connection = std::make_shared<Connection>(
                connector, std::make_unique<IpcServiceHandshake>(*uid, connector->GetVerifiedProcessID()), *uid);
        return true;
    }

    void OnEvent(const std::shared_ptr<CProcessConnector>& connector, CProcessConnector::EventFuncError event)
    {
        if (event != CProcessConnector::EventNoError) {
            Forget(connector, event == CProcessConnector::EventClosed
                                  ? rdinterprocessbase::DisconnectReason::ConnectionClosed
                                  : rdinterprocessbase::DisconnectReason::ReadFailed);
            return;
        }
        if (!IsKnown(connector)) {
            // The in-process end is first heard of here; a TCP one was admitted when accepted.
            if (!IsInProcessEnd(connector) || !Admit(connector))
                return;
        }
        while (const std::shared_ptr<BCommand> command = connector->ReadBCommand())
            if (!Receive(connector, *command))
                return;
    }

    bool IsKnown(const std::shared_ptr<CProcessConnector>& connector) const
    {
        std::lock_guard held(lock);
        return connections.count(connector.get()) != 0;
    }
    bool IsInProcessEnd(const std::shared_ptr<CProcessConnector>& connector) const
    {
        for (const auto& end : intra->GetConnectors())
            if (end.get() == connector.get())
                return true;
        return false;
    }

    // False once the connection is closed.
    bool Receive(const std::shared_ptr<CProcessConnector>& connector, BCommand& command)
    {
        std::unique_lock held(lock);
        const auto found = connections.find(connector.get());
        if (found == connections.end())
            return false;
        const std::shared_ptr<Connection> connection = found->second;
        if (connection->handshake->IsAuthenticated()) {
            held.unlock();
            return router.Route(connection, command);
        }
        IpcServiceHandshake::Outcome outcome = connection->handshake->ReceiveBeforeAuthentication(command);
        // Past the handshake's time limit a connection stays as long as its process likes, so
        // it counts against its OS session from here on, announced with Control_InitIPC or not.
        const uint32_t uid = connection->handshake->GetSessionUid();
        if (connection->handshake->IsAuthenticated() && AuthenticatedOf(uid) > kMaxConnectionsPerOSSession) {
            RD_LOG(LogLevel::Critical, boost::wformat(L"CInterProcessNetwork: OS session %1% has %2% connections "
                                                      L"already; refused") %
                                           uid % kMaxConnectionsPerOSSession);
            outcome.close = true;
            outcome.send.push_back(rdinterprocessbase::MakeDisconnectIpc(
                rdinterprocessbase::DisconnectReason::AuthentificationFailed, kServiceType, true));
        }
        connector->SetIPCAuthStatus(connection->handshake->GetAuthStatus());
        held.unlock();
        return Carry(connector, outcome);
    }

    // Sends what the handshake's step lists and closes when it says so.
    bool Carry(const std::shared_ptr<CProcessConnector>& connector, const IpcServiceHandshake::Outcome& outcome)
    {
        for (const BCommand& reply : outcome.send)
            connector->SendBCommand(reply);
        if (outcome.close) {
            connector->Stop();
            Forget(connector);
            return false;
        }
        return true;
    }

    bool ReceiveInitIpc(const std::shared_ptr<Connection>& record, const BCommand& command) override
    {
        const std::shared_ptr<CProcessConnector>& connector = record->connector;
        Connection& connection = *record;
        std::unique_lock held(lock);
        IpcServiceHandshake::Outcome outcome = connection.handshake->ReceiveInitIpc(command);
        const int32_t session = static_cast<int32_t>(connection.handshake->GetSessionUid());
        if (outcome.accepted && !connection.established && EstablishedIn(session) >= kMaxConnectionsPerOSSession) {
            RD_LOG(LogLevel::Critical, boost::wformat(L"CInterProcessNetwork: OS session %1% has %2% connections "
                                                      L"already; refused") %
                                           session % kMaxConnectionsPerOSSession);
            outcome.accepted = false;
            outcome.close = true;
            outcome.send.push_back(rdinterprocessbase::MakeDisconnectIpc(
                rdinterprocessbase::DisconnectReason::AuthentificationFailed, kServiceType, true));
        }
        if (!outcome.accepted) {
            held.unlock();
            return Carry(connector, outcome);
        }
        connection.established = true;
        connection.type = connection.handshake->GetProcessType();
        connection.session = session;
        connector->SetProcessType(connection.type);
        connector->SetProcessID(connection.handshake->GetProcessId());
        connector->SetSessionID(session);
        // Every OS session's processes answer to this machine's ID in the routing network: the
        // sessions they open take it as their own participant's number.
        if (const auto settings = MachineSettingsInstance.Get())
            if (const auto own = static_cast<uint32_t>(settings->GetInt(rdhelper::Settings::kClientID)); own != 0)
                connector->SetHalvornID(own);

        BCommand response = rdinterprocessbase::MakeInitIpcResponse(
            kServiceType, static_cast<uint32_t>(rdplatform::CurrentProcessId()), rdhelper::IsCurrentUserRootUser());
        response.SetParamU32(rdinterprocessbase::InitIpcResponseParam::RunningProcesses, TypesOf(session));
        if (connection.type == kGuiType)
            response.SetParamU8(rdinterprocessbase::InitIpcResponseParam::SessionFlag, 0);
        Sends sends{{connector, std::move(response)}};
        TakeWaiting(connection, sends);
        const uint32_t type = connection.type;
        held.unlock();
        const auto terminal = CTerminalServer::GetInstance();
        terminal->AddOSSession(session);
        if (type == kDesktopType)
            terminal->SetDesktopProcess(session, true);
        RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork: process %1% of type %2% in OS session %3% "
                                              L"connected") %
                                   connector->GetProcessID() % connector->GetProcessType() % session);
        // The machine's values that the processes' own settings mirror (incoming LAN connections
        // allowed, say) reach the process before anything it could act on.
        if (const auto machine = std::dynamic_pointer_cast<MachineSettings>(MachineSettingsInstance.Get()))
            machine->SendAllMachineSettings(connector);
        Deliver(sends);
        return true;
    }

    // Under the lock: what waits for the record's type in its OS session, in order.
    void TakeWaiting(const Connection& connection, Sends& sends)
    {
        auto queue = queues.find({connection.session, connection.type});
        if (queue == queues.end())
            return;
        for (Waiting& waiting : queue->second)
            sends.emplace_back(connection.connector, std::move(waiting.command));
        queues.erase(queue);
    }

    void FlushPendingCommands(const std::shared_ptr<Connection>& record) override
    {
        Sends sends;
        {
            std::lock_guard held(lock);
            if (record->established)
                TakeWaiting(*record, sends);
        }
        Deliver(sends);
    }

    // No Control_InitIPC_Response is deferred yet: each is sent at once.
    void ContinueInitIpc(const std::shared_ptr<Connection>&) override {}

    bool Send(BCommand& command, uint32_t processTypeMask, int32_t session, bool noQueue) override;

    std::vector<std::shared_ptr<Connection>> Connections() const override
    {
        std::vector<std::shared_ptr<Connection>> records;
        std::lock_guard held(lock);
        for (const auto& [key, connection] : connections)
            records.push_back(connection);
        return records;
    }

    void Relay(const Connection& from, const BCommand& command, uint32_t mask) override
    {
        Sends sends;
        {
            std::lock_guard held(lock);
            sends = Forward(from.session, from.connector.get(), command, mask);
        }
        Deliver(sends);
    }

    // Under the lock: to the other established processes of the sender's OS session that the mask names.
    Sends Forward(int32_t session, const CProcessConnector* from, const BCommand& command, uint32_t mask)
    {
        Sends sends;
        if ((mask & ~kServiceType) == 0)
            return sends;
        for (const auto& [key, connection] : connections)
            if (key != from && connection->established && connection->session == session &&
                (connection->type & mask) != 0)
                sends.emplace_back(connection->connector, command);
        return sends;
    }

    void Close(const std::shared_ptr<CProcessConnector>& connector) override
    {
        connector->Close(CProcessConnector::EventNoError);
        Forget(connector);
    }

    void Forget(const std::shared_ptr<CProcessConnector>& connector,
                uint32_t reason = rdinterprocessbase::DisconnectReason::ConnectionClosed)
    {
        std::shared_ptr<Connection> gone;
        bool desktopLeft = false;
        Sends notices;
        {
            std::lock_guard held(lock);
            const auto found = connections.find(connector.get());
            if (found == connections.end())
                return;
            gone = std::move(found->second);
            connections.erase(found);
            if (gone->established && gone->type == kDesktopType)
                desktopLeft = (TypesOf(gone->session) & kDesktopType) == 0;
            // The others of its OS session end what they wait for from it, message-box answers
            // among them, rather than wait for ever. While another process of its type stays, that
            // one still answers: the notice would end the waits and hide the type from the others.
            if (gone->established && (TypesOf(gone->session) & gone->type) == 0)
                notices = Forward(gone->session, nullptr, rdinterprocessbase::MakeDisconnectIpc(reason, gone->type, false),
                                  CProcessConnector::ProcessType_All & ~kServiceType);
        }
        Deliver(notices);
        routerTime->Unsubscribe(connector);
        router.ConnectionEnded(connector);
        if (const auto server = TcpServer())
            server->RemoveConnection(connector);
        intra->Remove(connector);
        if (!gone->established)
            return;
        RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork: process %1% of type %2% in OS session %3% gone") %
                                   connector->GetProcessID() % gone->type % gone->session);
        if (desktopLeft)
            CTerminalServer::GetInstance()->SetDesktopProcess(gone->session, false);
        SessionsLostProcess(*gone);
    }

    void SessionsLostProcess(const Connection& gone)
    {
        if (!RDSessionInformationManager::GetInstance())
            return;
        SessionInformationManager::RemoveProcessesOfOSSession(gone.type, gone.session);
        if (gone.type == kGuiType && !gone.disconnectExpected)
            SessionInformationManager::TerminateWindowsSession(gone.session, SessionControl::kReasonGuiGone, false);
    }

    std::shared_ptr<rdhelper::CLocalAcceptServer> TcpServer() const;

    // Under the lock.
    uint32_t TypesOf(int32_t session) const
    {
        uint32_t types = kServiceType;
        for (const auto& [key, connection] : connections)
            if (connection->established && (session == kAllSessions || connection->session == session))
                types |= connection->type;
        return types;
    }
    // Under the lock: the connections of that user past the challenge exchange, this one included.
    std::size_t AuthenticatedOf(uint32_t uid) const
    {
        std::size_t count = 0;
        for (const auto& [key, connection] : connections)
            count += connection->handshake->IsAuthenticated() && connection->handshake->GetSessionUid() == uid;
        return count;
    }
    std::size_t EstablishedIn(int32_t session) const
    {
        std::size_t count = 0;
        for (const auto& [key, connection] : connections)
            count += connection->established && connection->session == session;
        return count;
    }

    // Under the lock: for the types of the mask that got no copy.
    void Queue(const BCommand& command, int32_t session, uint32_t missing)
    {
        for (uint32_t type = 1; type != 0 && type <= CProcessConnector::ProcessType_All; type <<= 1) {
            if ((missing & type) == 0)
                continue;
            std::deque<Waiting>& queue = queues[{session, type}];
            const uint32_t rdSessionId = command.GetParamU32(kParamSessionId).value;
            const auto own = [rdSessionId](const Waiting& waiting) { return waiting.rdSessionId == rdSessionId; };
            // One session's partner can make it send without end; it must not push the other
            // sessions' commands out.
            if (std::size_t(std::count_if(queue.begin(), queue.end(), own)) >= kMaxQueuedCommandsPerSession) {
                RD_LOG_LIMITED(dropLog, L"commands of one session wait", LogLevel::Error,
                               boost::wformat(L"CInterProcessNetwork: %1% commands of session %2% wait for type %3% "
                                              L"in OS session %4%; its oldest is dropped") %
                                   kMaxQueuedCommandsPerSession % rdSessionId % type % session);
                queue.erase(std::find_if(queue.begin(), queue.end(), own));
            } else if (queue.size() >= kMaxQueuedCommands) {
                RD_LOG(LogLevel::Error, boost::wformat(L"CInterProcessNetwork: %1% commands wait for type %2% in OS "
                                                       L"session %3%; the oldest is dropped") %
                                            queue.size() % type % session);
                queue.pop_front();
            }
            queue.push_back({command, rdSessionId});
        }
    }

    static void Deliver(const Sends& sends)
    {
        for (const auto& [connector, command] : sends)
            connector->SendBCommand(command);
    }

    mutable std::mutex lock;
    std::map<const CProcessConnector*, std::shared_ptr<Connection>> connections;
    std::map<QueueKey, std::deque<Waiting>> queues;
    rdhelper::LogRepeatLimiter dropLog{[] { return std::wstring(L"CInterProcessNetwork"); }};
    std::shared_ptr<rdhelper::CLocalAcceptServer> tcp;
    // Why the last attempt to listen failed; empty while listening or before the start.
    std::string listenProblem;
    // Made once the object is owned by a shared pointer: its ends hold the object weakly.
    std::unique_ptr<rdhelper::CIntraProcessConnectorServer> intra;
    const std::unique_ptr<RDRouterClockSubscriptions> routerTime = std::make_unique<RDRouterClockSubscriptions>();
    // What an authenticated connection sends goes through it.
    IpcCommandRouter router{*this, *routerTime};
    boost::signals2::scoped_connection loginWatch;
    // Under the lock.
    RouterClockSource routerClockSource = [] {
        const auto client = KeepAliveClientInstance.Get();
        return client ? std::shared_ptr<IRDClock>(client->GetRouterClock()) : nullptr;
    };
};

std::shared_ptr<rdhelper::CLocalAcceptServer> CInterProcessNetwork::Server::TcpServer() const
{
    std::lock_guard held(lock);
    return tcp;
}

bool CInterProcessNetwork::Server::Send(BCommand& command, uint32_t processTypeMask, int32_t session, bool noQueue)
{
    if (command.GetParamU32(BCommand::ParamRequestId).length == 0)
        command.SetParamU32(BCommand::ParamRequestId, BCommand::NextRequestId());
    Sends sends;
    bool taken = true;
    {
        std::lock_guard held(lock);
        uint32_t reached = 0;
        for (const auto& [key, connection] : connections) {
            if (!connection->established || (connection->type & processTypeMask) == 0 ||
                (session != kAllSessions && connection->session != session))
                continue;
            sends.emplace_back(connection->connector, command);
            reached |= connection->type;
        }
        uint32_t missing = processTypeMask & ~reached & ~kServiceType;
        if (ClassOf(command) == BCommand::ClassIpcControl) {
            const uint8_t type = command.GetType();
            if (type == IpcControl::InitIPC || type == IpcControl::InitIPCResponse)
                missing = 0;
            else if (type == IpcControl::TerminateProcess)
                missing &= CTerminalServer::GetInstance()->HasDesktopProcess(session) ? kDesktopType : 0;
        }
        if (session != kAllSessions && !noQueue && missing != 0) {
            Queue(command, session, missing);
            taken = false;
        }
    }
    Deliver(sends);
    return taken;
}

CInterProcessNetwork::CInterProcessNetwork() : m_Server(std::make_shared<Server>())
{
    m_Server->intra = std::make_unique<rdhelper::CIntraProcessConnectorServer>(m_Server->MakeEventFunction());
}

CInterProcessNetwork::~CInterProcessNetwork()
{
    m_Server->Stop();
}

void CInterProcessNetwork::Start(NetworkMode mode)
{
    m_Mode = mode;
    WatchLoginForRouterClock();
    if (!m_Server->TcpServer())
        m_Server->Listen(ConfiguredPort());
}

void CInterProcessNetwork::Stop()
{
    m_Server->Stop();
}

RDRouterClockSubscriptions& CInterProcessNetwork::GetRouterTimeSubscriptions()
{
    return *m_Server->routerTime;
}

void CInterProcessNetwork::SetRouterClockSource(RouterClockSource source)
{
    std::lock_guard held(m_Server->lock);
    m_Server->routerClockSource = std::move(source);
}

void CInterProcessNetwork::WatchLoginForRouterClock()
{
    const auto settings = MachineSettingsInstance.Get();
    if (!settings || m_Server->loginWatch.connected())
        return;
    const auto hand = [weak = std::weak_ptr<Server>(m_Server)] {
        const auto server = weak.lock();
        const auto settings = MachineSettingsInstance.Get();
        if (!server || !settings || !settings->GetBool(Keys::kIs_Logged_In))
            return;
        RouterClockSource source;
        {
            std::lock_guard held(server->lock);
            source = server->routerClockSource;
        }
        if (const std::shared_ptr<IRDClock> clock = source())
            server->routerTime->SetRouterClock(clock);
    };
    m_Server->loginWatch = settings->ConnectChanged(Keys::kIs_Logged_In, [hand](const std::wstring&, bool) { hand(); });
    // Logged in before the watch began: the change has been missed.
    hand();
}

uint16_t CInterProcessNetwork::GetPort() const
{
    const auto server = m_Server->TcpServer();
    return server ? server->GetPort() : 0;
}

std::string CInterProcessNetwork::ListenProblem() const
{
    std::lock_guard held(m_Server->lock);
    return m_Server->listenProblem;
}

void CInterProcessNetwork::ConnectInProcess(const std::shared_ptr<rdhelper::CIntraProcessConnector>& guiEnd)
{
    m_Server->intra->Connect(guiEnd);
}

void CInterProcessNetwork::UpdateOnlineState()
{
    if (m_ManualStop) {
        RD_LOG(LogLevel::Info, L"UpdateOnlineState m_ManualStop");
        Offline(EOnlineState::Offline);
        return;
    }
    const auto settings = MachineSettingsInstance.Get();
    const bool online = m_Mode == kNetworkModeStandAlone ||
                        (settings && (settings->GetBool(Keys::kAlways_Online) ||
                                      settings->GetInt(Keys::kReboot_Autostart_Set) != 0));
    RD_LOG(LogLevel::Info, boost::wformat(L"UpdateOnlineState newOnlineValue %1%") % online);
    if (online)
        Online();
    else
        Offline(EOnlineState::Offline);
}

void CInterProcessNetwork::ShowProxyDialog(const std::wstring&, ProxyCredentialsAnswer answer)
{
    if (!ProxyConfigurationInstance.Get())
        RD_LOG(LogLevel::Critical, L"CInterProcessNetwork::ShowProxyDialog: Rondelmark is offline");
    if (answer)
        answer(false, rdhelper::ProxyOptions(L"", 0, std::nullopt, std::nullopt));
}

bool CInterProcessNetwork::SendBCommand(BCommand& command, uint32_t processTypeMask, int session, bool noQueue)
{
    return m_Server->Send(command, processTypeMask, session, noQueue);
}

uint32_t CInterProcessNetwork::GetProcessTypesOfOSSession(int session) const
{
    std::lock_guard held(m_Server->lock);
    return m_Server->TypesOf(session);
}

void CInterProcessNetwork::DropQueuedCommands(int session, uint32_t rdSessionId)
{
    std::lock_guard held(m_Server->lock);
    for (auto queue = m_Server->queues.begin(); queue != m_Server->queues.end();) {
        if (queue->first.first == session)
            std::erase_if(queue->second, [&](const Server::Waiting& waiting) { return waiting.rdSessionId == rdSessionId; });
        queue = queue->second.empty() ? m_Server->queues.erase(queue) : std::next(queue);
    }
}

void CInterProcessNetwork::SetDisconnectExpected(int session, uint32_t processType, bool expected)
{
    std::lock_guard held(m_Server->lock);
    for (auto& [key, connection] : m_Server->connections)
        if (connection->established && connection->session == session && connection->type == processType)
            connection->disconnectExpected = expected;
}

void CInterProcessNetwork::ShowMessageBox(const std::wstring& textKey, const std::wstring& titleKey, int session,
                                          uint32_t value)
{
    if ((GetProcessTypesOfOSSession(session) & kGuiType) == 0) {
        RD_LOG(LogLevel::Info, boost::wformat(L"No GUI for message box (ID: %1%).") % textKey);
        return;
    }
    BCommand command(kControlMessageBox, BCommand::ClassIpcControl);
    command.SetParamU8(1, 0);
    command.SetParamString(19, textKey);
    command.SetParamString(18, titleKey);
    if (value != 0)
        command.SetParamU32(17, value);
    SendBCommand(command, kGuiType, session, false);
}

void CInterProcessNetwork::SendStatusMessage(int session, uint32_t kind, const std::wstring& textKey,
                                             const std::wstring& text1, const std::wstring& text2)
{
    BCommand command(kControlStatusMessage, BCommand::ClassIpcControl);
    command.SetParamString(1, textKey);
    command.SetParamU32(2, kind);
    command.SetParamString(3, text1);
    command.SetParamString(4, text2);
    SendBCommand(command, kGuiType, session, false);
}

void CInterProcessNetwork::Received_ProviderRegistration(const BCommand& command,
                                                         const std::shared_ptr<CProcessConnector>& sender)
{
    ProviderRegistrationRelay::Handle(command, sender, InterProcessNetworkInstance.Get() != nullptr,
                                      ProviderRegistrationRelay::Links::Defaults());
}

} // namespace rdnetwork
