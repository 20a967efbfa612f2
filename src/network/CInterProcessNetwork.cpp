#include "network/CInterProcessNetwork.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CLocalAcceptServer.h"
#include "ipc/CProcessConnector.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcServiceHandshake.h"
#include "ipc/ProcessControl.h"
#include "ipc/UserIdentity.h"
#include "network/CKeepAliveClientClient.h"
#include "network/COnlineNotificationDispatcher.h"
#include "network/ConnectionGuard.h"
#include "network/CTerminalServer.h"
#include "network/IpcCommandRouter.h"
#include "network/IpcConnectionRecord.h"
#include "network/IRDClock.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkStartup.h"
#include "network/PendingCommandQueue.h"
#include "network/IpcPortChoice.h"
#include "network/ProxyCredentialsRequests.h"
#include "network/ProviderRegistrationRelay.h"
#include "network/RDRouterClock.h"
#include "network/RDRouterClockSubscriptions.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionInformationManager.h"
#include "platform/ProcessIdentity.h"
#include "platform/UserAccount.h"
#include "session/ClientSettingsKeys.h"
#include "session/EditionTag.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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

constexpr uint32_t kKestrovarType = 512;

// The setting's 0 lets the system pick, for tests (none); anything else is resolved as every
// process does.
std::optional<uint16_t> ConfiguredPort()
{
    const auto settings = MachineSettingsInstance.Get();
    if (settings && settings->HasProperty(rdhelper::Settings::kIPCPortService) &&
        settings->GetInt(rdhelper::Settings::kIPCPortService) == 0)
        return std::nullopt;
    const uint16_t port = rdhelper::GetIPCPortService(settings);
    return port ? port : rdhelper::Settings::kDefaultIPCPortService;
}

// Neither a Pelloquin nor an Orvatine module: one whose Control_InitIPC_Response may be deferred.
bool IsFullModuleTag(const std::wstring& tag)
{
    return !rdclientbase::IsPelloquinEditionTag(tag) && !rdclientbase::IsOrvatineEditionTag(tag);
}

// A GUI's word on its display goes into another process's environment: bounded, with no control
// characters, and the authority file an absolute path. Anything else is dropped.
constexpr std::size_t kMaxDisplayLength = 255;
constexpr std::size_t kMaxXAuthorityLength = 4095;

std::string CheckedEnvironmentValue(const BCommand& command, uint8_t id, std::size_t maxLength, bool path,
                                    const wchar_t* name)
{
    const auto value = command.GetParamString(id);
    if (value.length == 0 || value.value.empty())
        return {};
    const std::wstring& text = value.value;
    const bool controls = std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 || c == 0x7f; });
    if (text.size() > maxLength || controls || (path && text.front() != L'/')) {
        RD_LOG(LogLevel::Warning,
               boost::wformat(L"CInterProcessNetwork: the GUI's %1% is not taken (%2% characters)") % name % text.size());
        return {};
    }
    return rdhelper::WStringToUtf8(text);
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
    using Sends = std::vector<std::pair<std::shared_ptr<CProcessConnector>, BCommand>>;

    CProcessConnector::EventFunction MakeEventFunction()
    {
        return [weak = weak_from_this()](const std::weak_ptr<CProcessConnector>& connector,
                                         CProcessConnector::EventFuncError event) {
            if (const auto self = weak.lock())
                if (const auto locked = connector.lock())
                    self->OnEvent(locked, event);
        };
    }

    // Listens on the rule's port or the first free one above it; without one, only in-process
    // processes are served.
    void Listen()
    {
        const std::optional<uint16_t> configured = ConfiguredPort();
        const bool root = rdhelper::IsCurrentUserRootUser();
        std::shared_ptr<rdhelper::CLocalAcceptServer> made;
        std::string problem;
        const auto tryBind = [&](uint16_t port) {
            try {
                made = std::make_shared<rdhelper::CLocalAcceptServer>(
                    port, MakeEventFunction(), std::array<uint8_t, 4>{127, 0, 0, 1},
                    [weak = weak_from_this()](const std::shared_ptr<rdhelper::CTcpProcessConnector>& connector) {
                        if (const auto self = weak.lock())
                            self->Admit(connector);
                    });
                return IpcBindResult::Bound;
            } catch (const boost::system::system_error& error) {
                problem = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (" + error.code().message() + ")";
                if (error.code() == boost::system::errc::address_in_use ||
                    error.code() == boost::system::errc::permission_denied)
                    return IpcBindResult::Unavailable;
                rdhelper::LogException(
                    (boost::wformat(L"CInterProcessNetwork::Start(): cannot listen on 127.0.0.1:%1%, only in-process "
                                    L"connections") %
                     port)
                        .str(),
                    error);
                return IpcBindResult::Failed;
            }
        };
        std::optional<uint16_t> port;
        if (!configured) {
            if (tryBind(0) == IpcBindResult::Bound)
                port = made->GetPort();
        } else if ((port = ChooseIpcPort(IpcFirstPort(*configured, root), tryBind))) {
            // The other processes of the machine read where to connect from the setting.
            if (const auto settings = MachineSettingsInstance.Get(); settings && root)
                rdhelper::StoreIPCPortService(settings, *port);
        } else if (problem.empty() || made) {
            problem = "no port from " + std::to_string(IpcFirstPort(*configured, root)) + " to 65535 can be had";
        }
        if (!port) {
            std::lock_guard held(lock);
            listenProblem = problem;
            return;
        }
        RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork::Start(): local processes connect on "
                                              L"127.0.0.1:%1%") %
                                   *port);
        std::lock_guard held(lock);
        tcp = std::move(made);
        listenProblem.clear();
    }

    void Stop()
    {
        std::shared_ptr<rdhelper::CLocalAcceptServer> server;
        std::vector<std::shared_ptr<CProcessConnector>> open;
        std::vector<std::shared_ptr<rdhelper::CDeadlineTimer>> waiting;
        {
            std::lock_guard held(lock);
            server = std::move(tcp);
            for (auto& [key, connection] : connections)
                open.push_back(connection->connector);
            connections.clear();
            pending.Clear();
            for (const auto& [session, restart] : restarts)
                if (const auto timer = restart.timer.lock())
                    waiting.push_back(timer);
            restarts.clear();
        }
        for (const auto& timer : waiting)
            CancelOnWorker(timer);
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
            RD_LOG_LIMITED(dropLog, L"connection without a known peer user", LogLevel::Critical,
                           L"CInterProcessNetwork: a connection without a known peer user is closed");
            connector->Close(CProcessConnector::EventNoError);
            return false;
        }
        // A per-user service is that user's alone; root's sessions check whom each process reaches.
        if (const uint32_t own = serviceUid.load(); own != 0 && *uid != own) {
            RD_LOG_LIMITED(dropLog, L"connection of another user", LogLevel::Critical,
                           boost::wformat(L"CInterProcessNetwork: a connection of user %1% is closed; this service "
                                          L"serves user %2% alone") %
                               *uid % own);
            connector->Close(CProcessConnector::EventNoError);
            return false;
        }
        std::lock_guard held(lock);
        std::shared_ptr<Connection>& connection = connections[connector.get()];
        if (!connection)
            connection = std::make_shared<Connection>(
                connector, std::make_unique<IpcServiceHandshake>(*uid, connector->GetVerifiedProcessID(), &dropLog),
                *uid);
        return true;
    }

    void OnEvent(const std::shared_ptr<CProcessConnector>& connector, CProcessConnector::EventFuncError event)
    {
        if (event != CProcessConnector::EventNoError) {
            const bool closed = event == CProcessConnector::EventClosed;
            LogEnd(connector, closed);
            Forget(connector, closed ? rdinterprocessbase::DisconnectReason::ConnectionClosed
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

    // How an authenticated connection ended, as its connector reports it.
    void LogEnd(const std::shared_ptr<CProcessConnector>& connector, bool closed) const
    {
        int32_t session = 0;
        uint32_t type = 0;
        {
            std::lock_guard held(lock);
            const auto found = connections.find(connector.get());
            if (found == connections.end() || !found->second->handshake->IsAuthenticated())
                return;
            session = found->second->session;
            type = found->second->type;
        }
        if (closed)
            RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork::NewInterProcessDataAvailable(): "
                                                  L"ConnectionClosed session=%1% ptype=%2%") %
                                       session % type);
        else
            RD_LOG(LogLevel::Error, boost::wformat(L"CInterProcessNetwork::NewInterProcessDataAvailable(): "
                                                   L"ReadFailed session=%1% ptype=%2%") %
                                        session % type);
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
            RD_LOG_LIMITED(dropLog, L"connections of an OS session refused", LogLevel::Critical,
                           boost::wformat(L"CInterProcessNetwork: OS session %1% has %2% connections already; refused") %
                               uid % kMaxConnectionsPerOSSession);
            outcome.close = true;
            outcome.send.push_back(rdinterprocessbase::MakeDisconnectIpc(
                rdinterprocessbase::DisconnectReason::AuthentificationFailed, kServiceType, true));
        }
        connector->SetIPCAuthStatus(connection->handshake->GetAuthStatus());
        if (connection->handshake->IsAuthenticated() && !outcome.close) {
            // The limit runs before the line is written: whoever reads the line may rely on it.
            LimitUntilAnnounced(*connection);
            RD_LOG(LogLevel::Verbose,
                   boost::wformat(L"CInterProcessNetwork: a process of OS session %1% has authenticated") % uid);
        }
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

    // Under the lock: an authenticated process that has not announced itself in time holds a
    // connection of its OS session for nothing.
    void LimitUntilAnnounced(Connection& connection)
    {
        connection.initIpcLimit = std::make_unique<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService());
        connection.initIpcLimit->ExpiresAfter(std::chrono::seconds(kInitIpcTimeLimitSeconds));
        connection.initIpcLimit->AsyncWait(
            [weak = weak_from_this(), connector = std::weak_ptr<CProcessConnector>(connection.connector)](
                const boost::system::error_code& error) {
                const auto self = weak.lock();
                const auto locked = connector.lock();
                if (error || !self || !locked)
                    return;
                {
                    std::lock_guard held(self->lock);
                    const auto found = self->connections.find(locked.get());
                    if (found == self->connections.end() || found->second->established)
                        return;
                }
                RD_LOG(LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork: a process of OS session %1% has not sent "
                                      L"Control_InitIPC within %2% s; connection closed") %
                           locked->GetVerifiedUserID().value_or(0) % kInitIpcTimeLimitSeconds);
                self->Close(locked, rdinterprocessbase::DisconnectReason::ConnectionClosed);
            });
    }

    bool ReceiveInitIpc(const std::shared_ptr<Connection>& record, const BCommand& command) override
    {
        namespace Param = rdinterprocessbase::InitIpcParam;
        const std::shared_ptr<CProcessConnector>& connector = record->connector;
        Connection& connection = *record;
        std::unique_lock held(lock);
        IpcServiceHandshake::Outcome outcome = connection.handshake->ReceiveInitIpc(command);
        const int32_t session = static_cast<int32_t>(connection.handshake->GetSessionUid());
        if (!outcome.accepted) {
            held.unlock();
            return Carry(connector, outcome);
        }
        const uint32_t type = connection.handshake->GetProcessType();
        const uint32_t pid = connection.handshake->GetProcessId();
        connection.type = type;
        connection.pid = pid;
        connection.session = session;
        connection.established = true;
        connection.initIpcLimit.reset();
        connector->SetProcessType(type);
        connector->SetProcessID(pid);
        connector->SetSessionID(session);
        // Both ends full modules: the response waits for the process's Control_InitIPC_Continue,
        // as far as someone is there to have it continue.
        const bool deferred = deferral && IsFullModuleTag(command.GetParamString(Param::EditionTag).value) &&
                              IsFullModuleTag(rdclientbase::GetEditionTag());
        const bool answerNow = !deferred || type == kKestrovarType;
        if (!answerNow)
            connection.deferred = {true, session, pid, type};
        const InitIpcDeferral hook = deferred ? deferral : nullptr;
        held.unlock();
        RD_LOG(LogLevel::Verbose,
               boost::wformat(L"CInterProcessNetwork::Received_Control_InitIPC: Connecting process: %1%") % pid);

        const auto terminal = CTerminalServer::GetInstance();
        CTerminalServer::GuiProperties gui;
        gui.GUIVersion = command.GetParamString(Param::GuiVersion).value;
        gui.GUIEditionTag = command.GetParamString(Param::EditionTag).value;
        gui.GUILanguage = command.GetParamString(Param::GuiLanguage).value;
        gui.HideOnlineState = command.GetParamBool(Param::GuiSettingsFlag).value;
        gui.ClientFeatureFlags = command.GetParamU32(Param::ClientFeatureFlags).value;
        gui.ExtendedFeatureFlags = command.GetParamU32(Param::ExtendedFeatureFlags).value;
        if (type == kGuiType) {
            gui.Display = CheckedEnvironmentValue(command, Param::Display, kMaxDisplayLength, false, L"DISPLAY");
            gui.XAuthority =
                CheckedEnvironmentValue(command, Param::XAuthority, kMaxXAuthorityLength, true, L"XAUTHORITY");
        }
        terminal->ProcessConnected(static_cast<int32_t>(pid), static_cast<uint32_t>(session), type, gui);
        terminal->AddOSSession(session);
        if (type == kDesktopType)
            terminal->SetDesktopProcess(session, true);
        RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork: process %1% of type %2% in OS session %3% "
                                              L"connected") %
                                   pid % type % session);
        // The table as it is now, for whoever follows the service's processes in its log.
        terminal->DumpSessions();
        if (type != rdinterprocessbase::kExternalApiProcessType) {
            // The machine's values that the processes' own settings mirror (incoming LAN
            // connections allowed, say) reach the process before anything it could act on.
            if (const auto machine = std::dynamic_pointer_cast<MachineSettings>(MachineSettingsInstance.Get())) {
                if (deferred)
                    machine->SynchroniseAllInternalMachineSettings(connector);
                else
                    machine->SendAllMachineSettings(connector);
            }
        }
        if (answerNow)
            SendInitIpcResponse(connection, session, pid, type);
        else
            hook(connector, session);
        if (type == kDesktopType)
            terminal->SendStatusInfo(session, false, true);
        else if (type == kGuiType)
            terminal->SendStatusInfo(session, true, false);
        return true;
    }

    void SendInitIpcResponse(const Connection& connection, int32_t session, uint32_t pid, uint32_t type)
    {
        RD_LOG(LogLevel::Verbose,
               boost::wformat(L"CInterProcessNetwork::Received_Control_InitIPC: Send InitIPC_Response to "
                              L"process: %1%") %
                   pid);
        const auto terminal = CTerminalServer::GetInstance();
        BCommand response = rdinterprocessbase::MakeInitIpcResponse(
            kServiceType, static_cast<uint32_t>(rdplatform::CurrentProcessId()), rdhelper::IsCurrentUserRootUser());
        response.SetParamU32(rdinterprocessbase::InitIpcResponseParam::RunningProcesses, GetTypesOf(session));
        if (type == kGuiType)
            response.SetParamU8(rdinterprocessbase::InitIpcResponseParam::SessionFlag,
                                terminal->GUIProcessStartedByService(session) ? 1 : 0);
        connection.connector->SendBCommand(response);
        // Every OS session's processes answer to this machine's ID in the routing network: the
        // sessions they open take it as their own participant's number. All of the session's
        // processes hear it again, so that none keeps an ID the table has since changed. The table
        // answers with the machine's ID, the one a process without a session would take too; a
        // machine without one yet changes nothing.
        const uint32_t halvornId = terminal->GetHalvornIDForSession(session);
        if (halvornId != 0)
            router.SetHalvornIDforSession(halvornId, session, false);
        if (type == kGuiType)
            AskOnlineState(false);
        else if (type == kDesktopType)
            DesktopConnected(session);
    }

    // Where the machine stays online for its desktop processes, the console user's desktop
    // process takes the incoming remote-control sessions of the other OS sessions over.
    void DesktopConnected(int32_t session)
    {
        const auto settings = MachineSettingsInstance.Get();
        if (!settings || !settings->GetBool(Keys::kAlways_Online) || !IsFullModuleTag(rdclientbase::GetEditionTag()))
            return;
        const int console = CTerminalServer::GetInstance()->GetConsoleSession();
        if (console == session)
            SessionInformationManager::SwitchDesktopSession(session, false);
        else
            RD_LOG(LogLevel::Error,
                   boost::wformat(L"Desktop-Init with UID %1%, but console UID is %2%") % session % console);
        AskOnlineState(false);
    }

    // The decision is the owner's, a virtual operation that tests replace; it is reached through
    // the process-wide holder, so that a server whose owner has gone decides nothing. A connection's
    // end changes nothing for the stand-alone program, which stays online.
    void AskOnlineState(bool connectionEnded)
    {
        const auto owner = InterProcessNetworkInstance.Get();
        if (!owner || owner->m_Server.get() != this ||
            (connectionEnded && owner->GetMode() == kNetworkModeStandAlone))
            return;
        owner->UpdateOnlineState();
    }

    uint32_t GetTypesOf(int32_t session) const
    {
        std::lock_guard held(lock);
        return TypesOf(session);
    }

    // Under the lock: what is due for the connection, with its delivery held, so that nothing sent
    // to it later overtakes what waited.
    std::vector<BCommand> TakeDue(Connection& connection, std::unique_lock<std::mutex>& delivery)
    {
        connection.ready = true;
        delivery = std::unique_lock(connection.deliveryLock);
        return pending.TakeDue(connection.session, connection.type, connection.pid);
    }

    void FlushPendingCommands(const std::shared_ptr<Connection>& record) override
    {
        std::vector<BCommand> due;
        std::unique_lock<std::mutex> delivery;
        {
            std::lock_guard held(lock);
            if (!record->established || connections.count(record->connector.get()) == 0)
                return;
            due = TakeDue(*record, delivery);
        }
        for (const BCommand& command : due)
            record->connector->SendBCommand(command);
    }

    void ContinueInitIpc(const std::shared_ptr<Connection>& record) override
    {
        Connection::DeferredResponse deferred;
        {
            std::lock_guard held(lock);
            deferred = std::exchange(record->deferred, {});
        }
        // Only the connection's own response, once; the values are those it was accepted with.
        if (!deferred.pending || deferred.type == kKestrovarType) {
            RD_LOG_LIMITED(dropLog, L"Control_InitIPC_Continue without a deferred response", LogLevel::Error,
                           boost::wformat(L"CInterProcessNetwork: Control_InitIPC_Continue of process %1% without a "
                                          L"deferred response; ignored") %
                               record->pid.load());
            return;
        }
        SendInitIpcResponse(*record, deferred.session, deferred.pid, deferred.type);
    }

    bool Send(BCommand& command, uint32_t processTypeMask, int32_t session, bool noQueue) override;

    std::vector<std::shared_ptr<Connection>> Connections() const override
    {
        std::vector<std::shared_ptr<Connection>> records;
        std::lock_guard held(lock);
        for (const auto& [key, connection] : connections)
            records.push_back(connection);
        return records;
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

    void Close(const std::shared_ptr<CProcessConnector>& connector, uint32_t reason) override
    {
        connector->Close(CProcessConnector::EventNoError);
        Forget(connector, reason);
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
            if (gone->established && !gone->ready)
                pending.DropOfProcess(gone->session, gone->type, gone->pid);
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
        if (gone->established) {
            RD_LOG(LogLevel::Info,
                   boost::wformat(L"CInterProcessNetwork: process %1% of type %2% in OS session %3% gone") %
                       connector->GetProcessID() % gone->type % gone->session);
            const auto terminal = CTerminalServer::GetInstance();
            // However it went (its notice, a read failure, a close), the session table forgets it.
            terminal->ProcessTerminated(static_cast<int32_t>(gone->pid.load()), gone->session);
            if (desktopLeft)
                terminal->SetDesktopProcess(gone->session, false);
            // A process that fails to read has broken down rather than ended.
            if (reason == rdinterprocessbase::DisconnectReason::ReadFailed && !gone->disconnectExpected) {
                if (gone->type == kGuiType)
                    TerminateSessionProcesses(*gone);
                else
                    StartRestartTimer(gone);
            }
            SessionsLostProcess(*gone);
        }
        AskOnlineState(true);
    }

    // The OS session's other processes end with the GUI that broke down.
    void TerminateSessionProcesses(const Connection& gone)
    {
        BCommand terminate = rdinterprocessbase::MakeIpcControl(IpcControl::TerminateProcess);
        Send(terminate, CProcessConnector::ProcessType_All & ~kServiceType & ~gone.type, gone.session, true);
    }

    // Not under the lock, on the worker: the process's OS session loses its sessions kRestartDelay
    // from now unless the process's end turns out to have been expected by then. Another
    // breakdown in the same OS session starts the wait again; other OS sessions wait on their own.
    void StartRestartTimer(const std::shared_ptr<Connection>& gone)
    {
        boost::asio::io_context* const service = rdhelper::CIOService::GetIOService();
        if (!service)
            return;
        const auto timer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
        const int32_t session = gone->session;
        std::shared_ptr<rdhelper::CDeadlineTimer> replaced;
        uint64_t generation = 0;
        {
            std::lock_guard held(lock);
            Restart& restart = restarts[session];
            replaced = restart.timer.lock();
            generation = ++restartGeneration;
            restart = {generation, gone, timer};
        }
        if (replaced)
            CancelOnWorker(replaced);
        RD_LOG(LogLevel::Info,
               boost::wformat(L"CInterProcessNetwork: process %1% of type %2% in OS session %3% failed; the OS "
                              L"session's sessions end in %4% s unless that was expected") %
                   gone->pid.load() % gone->type % session % kRestartDelay.count());
        timer->ExpiresAfter(kRestartDelay);
        // The handler owns its timer: one still waiting when the I/O service ends goes with it.
        timer->AsyncWait([timer, weak = weak_from_this(), session, generation](const boost::system::error_code& error) {
            if (error)
                return;
            if (const auto self = weak.lock())
                self->RestartDue(session, generation);
        });
    }

    void RestartDue(int32_t session, uint64_t generation)
    {
        std::shared_ptr<Connection> gone;
        {
            std::lock_guard held(lock);
            const auto found = restarts.find(session);
            if (found == restarts.end() || found->second.generation != generation)
                return;
            gone = std::move(found->second.gone);
            restarts.erase(found);
        }
        if (gone->disconnectExpected) {
            RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork: the end of process %1% in OS session %2% was "
                                                  L"expected; its sessions stay") %
                                       gone->pid.load() % session);
            return;
        }
        RD_LOG(LogLevel::Info,
               boost::wformat(L"CInterProcessNetwork: process %1% in OS session %2% failed; its sessions end") %
                   gone->pid.load() % session);
        if (RDSessionInformationManager::GetInstance())
            SessionInformationManager::TerminateWindowsSession(session, SessionControl::kReasonGuiGone, false);
    }

    static void CancelOnWorker(const std::shared_ptr<rdhelper::CDeadlineTimer>& timer)
    {
        boost::asio::post(timer->GetIOService(), [timer] { timer->Cancel(); });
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

    // A desktop process among the connections, announced or not yet.
    bool AnyDesktopConnection() const
    {
        std::lock_guard held(lock);
        return std::any_of(connections.begin(), connections.end(), [](const auto& entry) {
            return (entry.second->type & kDesktopType) != 0 ||
                   (entry.second->connector->GetProcessType() & kDesktopType) != 0;
        });
    }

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

    static void Deliver(const Sends& sends)
    {
        for (const auto& [connector, command] : sends)
            connector->SendBCommand(command);
    }

    // Whose processes are admitted when not root.
    std::atomic<uint32_t> serviceUid{rdplatform::EffectiveUserId()};
    mutable std::mutex lock;
    // Before the connections: their handshakes log their refusals through it.
    rdhelper::LogRepeatLimiter dropLog{[] { return std::wstring(L"CInterProcessNetwork"); }};
    std::map<const CProcessConnector*, std::shared_ptr<Connection>> connections;
    // What waits for processes that have not come or not yet reported themselves ready.
    PendingCommandQueue pending;
    // Called when a Control_InitIPC_Response is deferred; none: every response is sent at once.
    InitIpcDeferral deferral;
    std::shared_ptr<rdhelper::CLocalAcceptServer> tcp;
    // Under the lock, by OS session: what waits to end the sessions of one whose process broke down.
    struct Restart {
        uint64_t generation = 0;
        std::shared_ptr<Connection> gone;
        std::weak_ptr<rdhelper::CDeadlineTimer> timer;
    };
    std::map<int32_t, Restart> restarts;
    uint64_t restartGeneration = 0;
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
    const uint8_t controlType = ClassOf(command) == BCommand::ClassIpcControl ? command.GetType() : 0;
    const bool handshake = controlType == IpcControl::InitIPC || controlType == IpcControl::InitIPCResponse;
    // Whether a command left for a process that has not come is kept for it.
    const bool keeps = session != kAllSessions && !noQueue && !handshake;
    // Only for the desktop process the service started, and only that one; asked before the lock,
    // which the session table's own calls to this side take.
    uint32_t targetPid = 0;
    if (controlType == IpcControl::TerminateProcess && processTypeMask == kDesktopType && keeps)
        targetPid = static_cast<uint32_t>(CTerminalServer::GetInstance()->GetStartedProcessID(session, kDesktopType));
    std::vector<std::shared_ptr<Connection>> targets;
    bool taken = true;
    {
        std::lock_guard held(lock);
        uint32_t reached = 0;
        std::vector<const Connection*> notReady;
        for (const auto& [key, connection] : connections) {
            if (!connection->established || (connection->type & processTypeMask) == 0 ||
                (session != kAllSessions && connection->session != session))
                continue;
            // Until it reports itself ready it gets what is kept, in order, with what waited.
            if (keeps && !connection->ready) {
                notReady.push_back(connection.get());
                continue;
            }
            targets.push_back(connection);
            reached |= connection->type;
        }
        uint32_t missing = processTypeMask & ~reached & ~kServiceType;
        if (controlType == IpcControl::TerminateProcess && targetPid == 0)
            missing = 0;
        if (keeps && missing != 0) {
            pending.Push(session, command, missing, targetPid);
            taken = false;
        }
        // A process that is still starting beside a ready one of its type (a GUI that replaces
        // one that is leaving) gets its own copy, or the entry for its type would never be made.
        if (keeps && controlType != IpcControl::TerminateProcess)
            for (const Connection* starting : notReady)
                if ((starting->type & reached) != 0)
                    pending.Push(session, command, starting->type & processTypeMask, starting->pid, true);
    }
    for (const auto& target : targets) {
        std::lock_guard delivery(target->deliveryLock);
        target->connector->SendBCommand(command);
    }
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
        m_Server->Listen();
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

bool CInterProcessNetwork::ShouldBeOnline() const
{
    const auto settings = MachineSettingsInstance.Get();
    if (settings && settings->GetInt(Keys::kReboot_Autostart_Set) != 0)
        return true;
    if (settings && settings->GetBool(Keys::kAlways_Online))
        return true;
    return m_Mode == kNetworkModeStandAlone || m_Server->AnyDesktopConnection();
}

void CInterProcessNetwork::UpdateOnlineState()
{
    if (m_ManualStop) {
        RD_LOG(LogLevel::Info, L"UpdateOnlineState m_ManualStop");
        Offline(EOnlineState::Offline);
        return;
    }
    const bool online = ShouldBeOnline();
    RD_LOG(LogLevel::Info, boost::wformat(L"UpdateOnlineState newOnlineValue %1%") % online);
    if (online)
        Online();
    else
        Offline(EOnlineState::Offline);
}

void CInterProcessNetwork::ShowProxyDialog(const std::wstring& text, ProxyCredentialsAnswer answer)
{
    m_Server->router.ProxyCredentials().Ask(text, std::move(answer));
}

bool CInterProcessNetwork::SendBCommand(BCommand& command, uint32_t processTypeMask, int session, bool noQueue)
{
    return m_Server->Send(command, processTypeMask, session, noQueue);
}

bool CInterProcessNetwork::WhenSendQueuesDrain(uint32_t processTypeMask, int session,
                                               const std::function<void()>& drained)
{
    std::vector<std::shared_ptr<rdhelper::CProcessConnector>> targets;
    {
        std::lock_guard held(m_Server->lock);
        for (const auto& [key, connection] : m_Server->connections)
            if (connection->established && (connection->type & processTypeMask) != 0 &&
                (session == kAllSessions || connection->session == session))
                targets.push_back(connection->connector);
    }
    // Outside the server's lock: a connector may run `drained` at once from another thread.
    return std::any_of(targets.begin(), targets.end(),
                       [&](const auto& connector) { return connector->WhenSendQueueDrains(drained); });
}

uint32_t CInterProcessNetwork::GetProcessTypesOfOSSession(int session) const
{
    std::lock_guard held(m_Server->lock);
    return m_Server->TypesOf(session);
}

void CInterProcessNetwork::DropQueuedCommands(int session, uint32_t rdSessionId)
{
    std::lock_guard held(m_Server->lock);
    m_Server->pending.DropOfSession(session, rdSessionId, m_Server->TypesOf(session));
}

void CInterProcessNetwork::SetServiceUserID(uint32_t uid)
{
    m_Server->serviceUid = uid;
}

void CInterProcessNetwork::SetInitIpcDeferral(InitIpcDeferral deferral)
{
    std::lock_guard held(m_Server->lock);
    m_Server->deferral = std::move(deferral);
}

void CInterProcessNetwork::SetDisconnectExpected(int session, uint32_t processType, bool expected)
{
    if (session == kAllSessions)
        return;
    std::lock_guard held(m_Server->lock);
    for (auto& [key, connection] : m_Server->connections)
        if (connection->established && connection->session == session && connection->type == processType)
            connection->disconnectExpected = expected;
    // A process that has already failed is still waited for.
    if (const auto found = m_Server->restarts.find(session);
        found != m_Server->restarts.end() && found->second.gone->type == processType)
        found->second.gone->disconnectExpected = expected;
}

void CInterProcessNetwork::SetHalvornIDforSession(uint32_t id, int session, bool skip)
{
    m_Server->router.SetHalvornIDforSession(id, session, skip);
}

void CInterProcessNetwork::RequestMessageBox(const std::wstring& textKey, const std::wstring& titleKey, int session,
                                             uint32_t messageId)
{
    if ((GetProcessTypesInSession(session) & kGuiType) == 0) {
        RD_LOG(LogLevel::Info, boost::wformat(L"No GUI for message box (ID: %1%).") % messageId);
        return;
    }
    BCommand command(kControlMessageBox, BCommand::ClassIpcControl);
    command.SetParamU8(1, 0);
    command.SetParamString(19, textKey);
    command.SetParamString(18, titleKey);
    if (messageId != 0)
        command.SetParamU32(17, messageId);
    SendBCommand(command, kGuiType, session, false);
}

void CInterProcessNetwork::Received_MainWindowCreateConf(const BCommand& command)
{
    if (command.GetParamU32(1).value != kMainWindowCreated)
        return;
    if (COnlineNotificationDispatcher::GetInstance()->Send(true))
        RD_LOG(LogLevel::Info, L"CInterProcessNetwork::Received_MainWindowCreateConf(): Sent online notification after "
                               L"remote reboot");
}

void CInterProcessNetwork::Received_AutoLock(const BCommand& command, int session)
{
    const uint32_t count = CConnectionGuard::GetInstance()->GetIncomingRemoteControlCount(uint32_t(session));
    if (count != 1) {
        RD_LOG(LogLevel::Info,
               boost::wformat(L"AutoLock: InterProcessNetwork: Not setting AutoLock, RCConnectionCount is %1%.") % count);
        return;
    }
    const auto lock = command.GetParamBool(1);
    if (const auto settings = MachineSettingsInstance.Get())
        settings->SetProperty(Keys::kAutoLockOnSessionEnd, bool(lock.value), false, rdhelper::ChangedByLogic);
    RD_LOG(LogLevel::Info, boost::wformat(L"AutoLock: InterProcessNetwork: Setting AutoLock to %1% (%2%).") %
                               bool(lock.value) % (lock.length != 0 ? 1 : 0));
}

void CInterProcessNetwork::Received_StopService(const BCommand& command)
{
    BCommand stop(kControlStopService, BCommand::ClassIpcControl);
    stop.SetParamU32(1, command.GetParamU32(1).value);
    RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork: the service is asked to stop (%1%)") %
                               command.GetParamU32(1).value);
    SendBCommand(stop, kGuiType, kAllSessions, false);
    rdhelper::UnloadServiceDaemon();
}

void CInterProcessNetwork::Received_InstallPackage(const BCommand& command, uint32_t callerUid)
{
    const auto path = command.GetParamString(1);
    if (path.length != 0)
        rdhelper::RunInstallerPackage(path.value, callerUid);
}

void CInterProcessNetwork::Received_WriteRootFile(const BCommand& command, uint32_t callerUid)
{
    const std::wstring path = command.GetParamString(1).value;
    const std::wstring content = command.GetParamString(2).value;
    if (!path.empty() && !content.empty())
        rdhelper::WriteFileOwnedByRoot(content, path, callerUid);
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
