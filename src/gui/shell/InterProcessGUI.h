// The interface process's end of the IPC link to the network service. It owns one dispatcher per
// command class that the interface handles (1, 2, 3 and 6), to which the interface's handlers
// register, and routes what the service sends to them. As an agent it connects over loopback TCP;
// in the stand-alone program the network side runs in the same process and the link goes over an
// in-process connector pair, with the same handshake.
#pragma once

#include "ipc/IIpcCommandHandler.h"
#include "ipc/InterProcessShared.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdhelper {
class CIntraProcessConnector;
class HelperArguments;
} // namespace rdhelper

namespace rdinterprocessbase {
class DefaultIpcCommandHandler;
class IpcCommandDispatcher;
} // namespace rdinterprocessbase

namespace rdencrypt {
class ISecureNetwork;
}

namespace rdnetwork {
class CInterProcessNetwork;
}

namespace rdshared {
class CRDMessageBoxHandler;
}

namespace rdgui {

class IpcControlCommandDispatcher;
class ProxyControlCommandHandler;
class ProxySettingsReporter;

class InterProcessGUI : public rdshared::InterProcessShared, public rdinterprocessbase::IIpcCommandRegistrar {
public:
    // How long a stand-alone start waits for the in-process handshake; it involves no other process.
    static constexpr std::chrono::seconds kIntraProcessLimit{20};
    // A non-root agent whose service does not answer on the machine's port tries its own service
    // once: on the port that service wrote down (OwnServicePort), else this much higher, where a
    // user's own service starts to look for a free one (it cannot write the machine's settings).
    static constexpr uint16_t kOwnServicePortOffset = 100;
    // The exit status with which a link that cannot be rebuilt ends the process.
    static constexpr int kLostLinkExitCode = 1;

    // The link with its dispatchers, the default handler and the proxy-password handler
    // registered. Throws what the construction throws.
    static std::shared_ptr<InterProcessGUI> Create();

    // Prefer Create: a link made directly has its dispatchers but no built-in handlers.
    InterProcessGUI();
    ~InterProcessGUI() override;

    // Agent mode: connects to the service on the port (0: the one of the settings) and blocks until
    // the link is initialised or failed; with waitForService a refused connect is retried (see
    // SetMaxRetries). When that fails and this process is not root, this user's own service is tried
    // once (see kOwnServicePortOffset), where only a listener of this user is answered. True when
    // initialised.
    bool StartTcpCommunication(uint16_t port, bool waitForService);

    // Stand-alone mode: links to the network side of this process (the process-wide one) and waits
    // until the handshake is done or failed, at most `limit`. False without a network side, on a
    // failure, or when the limit passed first.
    bool StartIntraProcessConnection(std::chrono::milliseconds limit = kIntraProcessLimit);
    // The same with another network-side end: `join` gets the link's new end and pairs it.
    using InProcessJoin = std::function<void(const std::shared_ptr<rdhelper::CIntraProcessConnector>& guiEnd)>;
    bool StartIntraProcessConnection(const InProcessJoin& join, std::chrono::milliseconds limit);

    // The former name of the stand-alone start, kept until start-up moves to the one above.
    bool ConnectInProcess(rdnetwork::CInterProcessNetwork& network, std::chrono::milliseconds limit);
    // Ends the in-process link without waiting for the worker thread of a loopback link.
    void DisconnectInProcess();

    // Start-up calls it once the link is set up; nothing depends on it yet.
    void MarkStarted();
    // An agent that cannot reach its service: asks for the stop of its own unit, then ends the
    // process through the terminate handler with kLostLinkExitCode.
    void UnloadAgentAndEnd();
    // True lets the received commands held back during start-up be routed, in order, and later
    // ones pass at once; false holds them back again.
    void EnableCommandProcessing(bool enable) { ProcessQueuedCommands(enable); }

    // Called once, on whatever thread, when the link to the service is lost for good (a reconnect
    // failed, or a read failed after initialisation): the process is to end in order with the exit
    // code. Start-up hands it to the main thread. Without one the loss is only logged.
    using TerminateHandler = std::function<void(int exitCode)>;
    void SetTerminateHandler(TerminateHandler handler);
    // Called when the service stops and this process runs stand-alone: the application is to quit
    // without asking. On the link's thread.
    using QuitHandler = std::function<void()>;
    void SetQuitHandler(QuitHandler handler);

    // The ways the control dispatcher changes the system, for tests: an empty member keeps the
    // system's own (the helper launcher, the agent question). The units are stopped through
    // SystemdControl, whose program tests replace there.
    struct SystemActions {
        std::function<bool(const rdhelper::HelperArguments& arguments)> launchPrivilegedHelper = nullptr;
        std::function<bool()> runsAsAgent = nullptr;
        // Where the proxy reporter reads the proxy variables.
        std::function<std::optional<std::string>(const std::string& name)> proxyEnvironment = nullptr;
        // Whether this process runs as root (which has no service of its own).
        std::function<bool()> runsAsRoot = nullptr;
    };
    void SetSystemActions(SystemActions actions);

    // The process's message-box handler, held weakly: its boxes are closed when the link stops.
    void SetMessageBoxHandler(std::weak_ptr<rdshared::CRDMessageBoxHandler> handler);

    // The network side's report of a session's end (session control, type 4), just before the
    // session's socket closes; on the link's thread.
    using SessionEndListener = std::function<void(uint32_t sessionId, const rdhelper::BCommand& report)>;
    void SetSessionEndListener(SessionEndListener listener);

    // Registrations for classes 1, 2, 3 and 6 go to that class's dispatcher; others are dropped.
    void RegisterCommandHandler(uint8_t commandClass, const std::set<uint8_t>& commandTypes,
                                const rdinterprocessbase::IpcHandlerRegistration& registration) override;

    // Joins the proxy reporter before the link stops.
    void StopCommunication(uint32_t reason) override;
    // An in-process link has nothing to reconnect to; a loopback one retries as the base does.
    void RetryCommunication() override;

    // The process code of the interface process.
    static constexpr uint32_t kProcessCode = 71;
    uint32_t GetProcessCode() const { return kProcessCode; }

    // Whether a command that only the service may give (settings, stop, restart) comes from it over
    // an authenticated link; a refusal is logged through a repeat limiter.
    bool IsTrustedServiceCommand(const rdhelper::BCommand& command) const;
    // Whether the service relayed the command, over an authenticated link, from a process of this
    // session whose type it stamped as `processType`.
    bool IsTrustedRelayFrom(const rdhelper::BCommand& command, uint32_t processType) const;

    // The process's encrypted command channel, which goes over this link to the service.
    std::shared_ptr<rdencrypt::ISecureNetwork> GetSecureNetwork() const;

    struct Impl;

protected:
    // The default and the proxy-password handler, held by the link; Create calls it.
    void RegisterBuiltInHandlers();

    void ProcessControlCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void ProcessSocketCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void ProcessPartnerCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void ProcessMeetingCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void ProcessBuddyCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void FillInitIpcCommand(rdhelper::BCommand& command) override;
    void OnServiceInitialized() override;
    void OnDesktopProcessConnected() override;
    void OnIpcInitialized() override;
    void OnCommunicationStopped() override;
    void OnControl39(const rdhelper::BCommand&) override {}
    void LockScreen() override {}
    void EventConnectFailed() override;
    void EventReadFailed() override;
    void TerminateProcess() override;
    void UpdatePseudoSocketState(const rdhelper::BCommand& command, uint32_t socketId) override;

private:
    bool IsVerifiedServiceLink() const;
    void HandleDisconnectIpc(const rdhelper::BCommand& command);
    void HandleSessionTerminate(const std::shared_ptr<rdhelper::BCommand>& command);
    // Asks the terminate handler, once, to end the process.
    void EndProcess();
    // Ends a start that waits: the loopback one through the start event, the in-process one here.
    void FailStart();
    void JoinProxyReporter();

    std::unique_ptr<Impl> m_impl;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_initialized = false;
    bool m_startFailed = false;
    std::atomic<bool> m_inProcess{false};
    SessionEndListener m_sessionEnded;
};

} // namespace rdgui
