// The controlling side's session manager, one per process: every outgoing connection starts here
// (the main window, the account back end, join requests), it makes the client session once a login
// or the network side's hand-over produced one, answers the lookups of the other subsystems by
// session ID and partner, and lets a session go when it ends. It also takes the session-terminated
// and session-ended events and the conference information that arrives before its session.
#pragma once

#include "gui/buddy/IClientConnector.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "session/CEventHub.h"
#include "session/ISessionManager.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
class ParticipantIdentifier;
} // namespace rdhelper

namespace rdinterprocessbase {
class IIpcCommandHandler;
class InterProcessBase;
} // namespace rdinterprocessbase

namespace rdclientbase {
class CGUIStateBeacon;
}

namespace rdgui {

class CClient;
class OutgoingConnection;
class SendFileSessions;

class SessionManagerClient : public rdshared::ISessionManager,
                             public rdshared::IEventHandler,
                             public rdinterprocessbase::IpcCommandHandlerBase,
                             public rdguibackend::ClientConnector::IClientConnector,
                             public std::enable_shared_from_this<SessionManagerClient> {
public:
    // The conference information of a session (IPC class 2); its session ID in parameter 252.
    static constexpr uint8_t kTypeConferenceInfo = 21;
    static constexpr uint8_t kParamSessionId = 252;
    // The pseudo-socket control code that tells the service how many sessions this side runs.
    static constexpr uint32_t kControlClientCount = 52;
    // Bit value of the partner-flags word: the partner shows no screen of its own.
    static constexpr uint32_t kPartnerFlagNoRemoteDesktop = 8;
    // How the session-ended event names the partner.
    static constexpr uint32_t kPartnerNameOptions = 60;
    // Each session holds a reading thread and its partner's screen: sessions beyond this many
    // running ones are not made.
    static constexpr std::size_t kMaxSessions = 64;
    // Conference information waits for this many sessions still to be made, no more.
    static constexpr std::size_t kMaxPendingConferenceInfo = 64;

    // Called with the session ID when the login's connect request starts.
    using OnConnected = std::function<void(uint32_t sessionId)>;
    // What a login started here knows of the password besides the connection parameters: the
    // password typed or read at the start, and where a new one comes from after a rejection (the
    // file read again, or the question), and the lines it tells the person at the terminal.
    struct LoginOptions {
        std::wstring password;
        std::string passwordFile;
        std::function<std::optional<std::wstring>(const std::wstring& retryKey)> askAgain;
        std::function<void(const std::string& line)> report;
        // A told login: called when the request is refused or the login fails (not when stopped).
        std::function<void()> failed;
        // An own login: called when it ends because the partner refused it.
        std::function<void()> refused;

        // A password file: the connection the program was started with. A typed password and its
        // question go to the login client itself, which tells the terminal only how it ended.
        bool Told() const { return !passwordFile.empty(); }
    };

    SessionManagerClient();
    ~SessionManagerClient() override;
    // A manager under the ownership the link's dispatchers call without touching its count; what
    // the product installs (a manager made otherwise works, at more cost per command).
    static std::shared_ptr<SessionManagerClient> Create();

    // The process-wide manager; empty while none is installed (the start-up installs it first).
    static std::shared_ptr<SessionManagerClient> getInstance();
    // Installs (or, with an empty pointer, drops) the process-wide manager. An installed manager is
    // subscribed to the event hub and, when the interface has its link, gets its IPC handlers.
    static void SetInstance(std::shared_ptr<SessionManagerClient> manager);
    // Stops every session and login of the installed manager and drops it.
    static void Shutdown();
    // The user aborted connecting: every running login ends.
    static void AbortConnections();

    // Makes the handler of the service's session commands on the link and registers the manager's
    // own commands; once.
    static void AttachCommandHandler(const std::shared_ptr<SessionManagerClient>& manager,
                                     const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    bool HasCommandHandler();

    // Cleans the partner ID in the parameters and starts the login; false for the session player
    // (mode 7), which needs no login, and when the login did not start.
    bool StartConnection(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                         const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon, OnConnected onConnected,
                         LoginOptions options = {});
    // The same without the mode check and the cleaning.
    bool StartLogin(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                    const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon, OnConnected onConnected,
                    LoginOptions options = {});
    // A connection that a record describes: its parameters, with the record's password for the login.
    bool Connect(const std::shared_ptr<const rdguibackend::ClientConnector::ClientConnectionData>& record) override;
    // The record's values in new parameters registered with the installed manager, logged on
    // release (with the given manager, when one is given). Mode 1 and 9 take their quality settings
    // from the user's; the route data and the connection settings are shared with the record. The
    // password is not kept in them: it goes to the login alone.
    static std::shared_ptr<rdshared::CConnectParam>
    MakeConnectParam(const std::shared_ptr<const rdguibackend::ClientConnector::ClientConnectionData>& record,
                     std::shared_ptr<SessionManagerClient> manager = {});

    // The session a login or hand-over produced, made (or, for its session ID, found) and started;
    // empty when the session is no client session (remote support) or there is no room.
    std::shared_ptr<CClient> CreateClient(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                          const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                          bool resumed);
    // The hand-over of a login or of the network side: CreateClient, not resumed.
    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket> socket,
                       std::shared_ptr<rdshared::CConnectParam> params) override;

    virtual std::shared_ptr<CClient> GetClientBySessionID(uint32_t sessionId);
    // GetClientBySessionID, for the IPC handlers that store what the network side reports of a session.
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t sessionId) override;
    // The partner ID text compared exactly.
    std::shared_ptr<CClient> GetClientByDestination(const std::wstring& partnerText);
    std::shared_ptr<CClient> GetMeetingClient();
    std::shared_ptr<rdshared::CConnectParam> GetMeetingConnectParam() override;
    // The session's end: out of the list, and the session-ended event unless it changed direction.
    void RemoveClient(const std::shared_ptr<CClient>& client);
    void AddFinishedSession(uint32_t sessionId);
    bool IsFinishedSession(uint32_t sessionId);
    bool AnyOutgoingConnections();
    std::vector<std::shared_ptr<CClient>> GetClients();
    // Sessions in a control mode.
    uint32_t CountControlSessions();
    // Whether a session's active media channels hold one of the mask's bits.
    bool HasActiveMultiMediaChannel(uint32_t channelMask);
    virtual uint32_t CountScreenSessions() { return CountControlSessions(); }
    // On every session's pseudo socket; always true.
    bool SendToAllClients(rdhelper::BCommand& command);
    std::shared_ptr<rdshared::CPseudoSocket> GetSocketOfParticipant(const rdhelper::ParticipantIdentifier& participant);
    void CloseSessionsHook() {}
    // Ends every session and forgets it.
    void StopAll();

    // The logins started here: the mode of a running one to the partner (or of the partner's
    // session), the network side's report that a session ended, and their end.
    std::optional<uint32_t> OutgoingConnectionMode(const std::wstring& partnerText);
    void SessionEnded(uint32_t sessionId, const rdhelper::BCommand& report);
    void StopLogins();

    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    // Remote control (1), meeting (9) and remote support (10) are the control modes: they show a
    // partner's screen.
    static bool IsScreenSessionMode(uint32_t connectionMode);

protected:
    // A remote-support connection that sends files becomes a send-file session, not a client.
    virtual void CreateSendFileServer(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                      const std::shared_ptr<rdshared::CConnectParam>& connectParam);
    virtual void RemoveSendFileSession(uint32_t sessionId);

private:
    struct Login;

    // The login itself, with the typed password and its question, its connect start told through
    // its own signal connection.
    bool StartOwnLogin(Login& login, const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                       const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon, OnConnected onConnected,
                       LoginOptions options);
    // The login with its password and what the terminal is told of it.
    bool StartToldLogin(Login& login, const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                        OnConnected onConnected, LoginOptions options);
    void OnConnectStarted(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                          const OnConnected& onConnected);
    void TerminateSession(uint32_t sessionId);
    // The session for the parameters' ID (empty when there is no room), whether it is one that
    // runs already, and the number now listed.
    struct Listed {
        std::shared_ptr<CClient> client;
        bool reused = false;
        std::size_t count = 0;
    };
    Listed ListClient(const std::shared_ptr<rdshared::CConnectParam>& params);
    // A new session object's set-up, in the order it relies on, up to its running thread.
    void SetUpClient(const std::shared_ptr<CClient>& client, const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                     std::size_t listed, bool resumed);
    std::shared_ptr<rdhelper::BCommand> TakePendingConferenceInfo(uint32_t sessionId);

    const std::unique_ptr<SendFileSessions> m_sendFileSessions;
    std::recursive_mutex m_clientsLock;
    std::vector<std::shared_ptr<CClient>> m_clients;
    std::mutex m_finishedLock;
    std::set<uint32_t> m_finishedSessions;
    std::mutex m_pendingLock;
    std::map<uint32_t, std::shared_ptr<rdhelper::BCommand>> m_pendingConferenceInfo;
    // The service may send information for sessions that never come.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
    std::mutex m_loginsLock;
    std::vector<std::shared_ptr<Login>> m_logins;
    std::mutex m_handlerLock;
    std::shared_ptr<rdinterprocessbase::IIpcCommandHandler> m_commandHandler;
    // Shows why a session ended when the user was removed or a locked meeting refused them.
    std::shared_ptr<rdinterprocessbase::IIpcCommandHandler> m_sessionEndHandler;
    // The meetings and the sessions on registered streams among this manager's sessions, for the
    // meeting-command dispatcher.
    class MeetingFinder : public rdshared::IFindServerClientBase {
    public:
        explicit MeetingFinder(std::weak_ptr<SessionManagerClient> manager) : m_manager(std::move(manager)) {}
        std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t sessionId) override;

    private:
        const std::weak_ptr<SessionManagerClient> m_manager;
    };
    std::shared_ptr<MeetingFinder> m_meetingFinder;
    std::shared_ptr<rdinterprocessbase::IIpcCommandHandler> m_meetingDispatcher;
    bool m_registered = false;
};

} // namespace rdgui
