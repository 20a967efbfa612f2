// Carries out or passes on each command that an authenticated local process sends to the
// service: Control_InitIPC first (the server checks and answers it), then the relay to the
// sender's OS session that parameter 253 asks for, then what the service itself does with it when
// 253 names the service. What acts on the whole machine (its settings, its explicit proxy, its
// master login, the service's own end, the desktop switch) is carried out only for root or an administrator by the
// kernel's word on the sender; the system proxies a GUI found and the proxy in use only for the
// console user's GUI or an administrator; what acts on a network session only for a process of
// the OS session that owns it. The server owns the router and calls it on the connection's event thread,
// one command at a time.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "network/ControlCenterPacketRelay.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
class CProcessConnector;
} // namespace rdhelper

namespace rdnetwork {

class BlockInformationStore;
class ProxyCredentialsRequests;
class IIpcConnectionServer;
class RDRouterClockSubscriptions;
class RDSessionInformation;
class SecureNetworkIPCAdapter;
struct IpcConnectionRecord;

class IpcCommandRouter {
public:
    // Parameter 253: bit 0 asks the service to carry the command out, these bits to relay it.
    static constexpr uint32_t kRelayMask = 0x3e;
    // Class-1 types the service answers or acts on.
    static constexpr uint8_t kControlSetting = 3;
    static constexpr uint8_t kControlProxyList = 15;
    static constexpr uint8_t kControlAccepted17 = 17;
    static constexpr uint8_t kControlKeepAliveCommand = 23;
    static constexpr uint8_t kControlForceMasterLogin = 30;
    static constexpr uint8_t kControlReloadMachineSettings = 35;
    static constexpr uint8_t kControlServiceAlive = 53;
    static constexpr uint8_t kControlSessionCount = 64;
    static constexpr uint8_t kControlStopService = 110;
    // Class 2: the move of incoming sessions to another desktop session.
    static constexpr uint8_t kSessionControlSwitchDesktop = 31;
    // The setting each process learns its session's Halvorn ID by.
    static constexpr const wchar_t* kClientIdOfSession = L"ClientIdOfSession";

    IpcCommandRouter(IIpcConnectionServer& server, RDRouterClockSubscriptions& routerTime,
                     ControlCenterPacketRelay::Links controlCenter = ControlCenterPacketRelay::Links::Defaults());
    ~IpcCommandRouter();
    IpcCommandRouter(const IpcCommandRouter&) = delete;
    IpcCommandRouter& operator=(const IpcCommandRouter&) = delete;

    // One command of an authenticated connection. False once the connection is closed: the
    // rest of what it sent is not to be read.
    bool Route(const std::shared_ptr<IpcConnectionRecord>& record, rdhelper::BCommand& command);
    // The connection has gone: what the router keeps for it goes too.
    void ConnectionEnded(const std::shared_ptr<rdhelper::CProcessConnector>& connector);

    // Every announced connection of the OS session (of every one for -1) answers to the ID
    // from now on and is told so by the setting kClientIdOfSession. Skip changes nothing. Any
    // thread: it works on a snapshot of the connections.
    void SetHalvornIDforSession(uint32_t id, int32_t session, bool skip);

    // The transport's questions for proxy credentials and their answers.
    ProxyCredentialsRequests& ProxyCredentials() { return *m_ProxyCredentials; }

private:
    void CarryOut(const std::shared_ptr<IpcConnectionRecord>& record, rdhelper::BCommand& command, bool& open);
    void ProcessControlCommand(const std::shared_ptr<IpcConnectionRecord>& record, rdhelper::BCommand& command,
                               bool& open);
    void ProcessSessionControl(const IpcConnectionRecord& record, rdhelper::BCommand& command);
    void ProcessRDCommand(const IpcConnectionRecord& record, rdhelper::BCommand& command);
    void ToMaster(const IpcConnectionRecord& record, rdhelper::BCommand& command);
    void ReceivedDisconnectIPC(const IpcConnectionRecord& record, const rdhelper::BCommand& command);
    void ReloadMachineSettings(const IpcConnectionRecord& record, const rdhelper::BCommand& command);
    // The service's housekeeping requests (main window created, stop, install, root file): true
    // when the command is one of them.
    bool Housekeeping(const IpcConnectionRecord& record, const rdhelper::BCommand& command);
    // Root or an administrator by the kernel's user ID; otherwise one limited line.
    bool MayActOnMachine(const IpcConnectionRecord& record, const rdhelper::BCommand& command);
    // The found proxies and the proxy information: a GUI of the console user, or root or an
    // administrator; otherwise one limited line.
    bool IsConsoleGuiOrAdministrator(const IpcConnectionRecord& record, const rdhelper::BCommand& command);
    // The network session parameter 252 names, when the sender's OS session owns it; otherwise
    // null, with one limited line when it belongs to another.
    std::shared_ptr<RDSessionInformation> OwnSession(const IpcConnectionRecord& record,
                                                     const rdhelper::BCommand& command);

    IIpcConnectionServer& m_Server;
    RDRouterClockSubscriptions& m_RouterTime;
    // The logins' block records; they live as long as the server does.
    const std::unique_ptr<BlockInformationStore> m_BlockInformation;
    const std::unique_ptr<ProxyCredentialsRequests> m_ProxyCredentials;
    // The GUI processes' encrypted command channel.
    const std::shared_ptr<SecureNetworkIPCAdapter> m_SecureChannel;
    // Control-centre packets and the reachability test, on their way to the master.
    const std::unique_ptr<ControlCenterPacketRelay> m_ControlCenter;
    rdhelper::LogRepeatLimiter m_DropLog;
};

} // namespace rdnetwork
