// The owner of every incoming session of the GUI process, one per process. The network side
// announces a session (session control, type 5) once the partner has logged in; the manager makes
// the session's connection parameters and its CServerThreadInfo, keeps the sessions by ID, finds
// them for the IPC routing and the other managers, sends to them, and ends them. Conference
// information that arrives before its session is kept until the session is made.
#pragma once

#include "gui/host/IFindServerThreadInfo.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "session/CEventHub.h"
#include "session/ISessionManager.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
class ParticipantIdentifier;
} // namespace rdhelper

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CServerClientBaseGUI;
class IpcServerCommandHandler;
class RDWidgetModel;
class ServerClientBaseCommandDispatcher;
class ServerClientBaseGuiCommandHandler;
class ServerThreadInfoCommandHandler;

class SessionManagerServer : public rdshared::ISessionManager,
                             public rdshared::IEventHandler,
                             public IFindServerThreadInfo,
                             public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    static constexpr int32_t kConferenceInfoPriority = 0;
    static constexpr uint8_t TypeNewServerSession = 5;
    static constexpr uint8_t TypeConferenceInfo = 21;
    // The network side's end of a session (class 2, type 4): seen, not claimed.
    static constexpr uint8_t TypeSessionEnded = 4;
    static constexpr uint8_t kParamSessionID = 252;
    // Origin marker of the connection parameters of an incoming session.
    static constexpr uint32_t kOriginIncoming = 5;
    // Conference information is kept for at most this many sessions not made yet.
    static constexpr std::size_t kMaxPendingConferenceInfo = 64;
    // Incoming sessions at most; the network side's announcements beyond are not made.
    static constexpr std::size_t kMaxSessions = 256;
    // The IDs of sessions whose end was seen, the oldest forgotten first: an announcement of one of
    // them makes no session.
    static constexpr std::size_t kMaxEndedSessionIds = 256;
    // Event 1041's property 1028 value that ends a remote-support module session.
    static constexpr uint32_t kStatefulSessionEnded = 32;
    // Length of the participant name in the session-end event.
    static constexpr std::size_t kMaxEndNameLength = 60;
    // Abort of the desktop process's file transfers (class 1).
    static constexpr uint8_t kTypeAbortFileTransfer = 59;
    static constexpr uint32_t kDestinationDesktop = 4;

    // What the server GUI object does when a session has ended: removes the entry (RemoveSession)
    // and, unless keepOpen, has the service and the desktop process end the session. Without one
    // the manager only removes the entry.
    using SessionRemovedHandler = std::function<void(uint32_t sessionId, bool keepOpen)>;

    // Made on first use, on the interface's link as it is then.
    static std::shared_ptr<SessionManagerServer> getInstance();
    // The instance when there is one; never makes one (a released manager stays released).
    static std::shared_ptr<SessionManagerServer> FindInstance();
    // A manager of its own with its handlers registered on the link (the instance is one).
    static std::shared_ptr<SessionManagerServer>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    ~SessionManagerServer() override;

    // Unregisters from the events, lets every session go and drops the instance.
    void Release();
    // Releases the instance when there is one; at the application's stop.
    static void Shutdown();

    // Lookups; empty when nothing matches.
    std::shared_ptr<CServerThreadInfo> FindServerThreadInfo(uint32_t sessionId) override;
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t sessionId) override;
    // The first session (lowest ID) whose partner text equals the parameters'.
    std::shared_ptr<CServerThreadInfo> FindServerThreadInfoByTarget(const rdshared::CConnectParam& connectParam);
    std::shared_ptr<CServerThreadInfo> GetMeetingSession();
    std::shared_ptr<CServerThreadInfo> GetFirstServerThread();
    std::vector<std::shared_ptr<CServerThreadInfo>> GetSessions();
    std::vector<std::shared_ptr<CServerThreadInfo>> GetSessionsWithChannels(uint32_t mask, bool onlyMatching);
    bool HasSessionWithChannels(uint32_t mask);
    bool HasSessions();
    bool HasLinuxOrMobilePartner();
    std::shared_ptr<rdshared::CPseudoSocket> GetSocketOfParticipant(const rdhelper::ParticipantIdentifier& participant);
    std::shared_ptr<rdshared::CServerClientBase> GetCurrentSession() { return {}; }
    std::shared_ptr<rdshared::CConnectParam> GetMeetingConnectParam() override;
    // Attaches a server widget to every incoming session whose kind bit (1 meeting, 2 remote
    // control, 4 file transfer, 8 mode 6) is in the mask and that it does not hold yet, replacing
    // the replaced session; -1 takes every session of a kind. The widget is called without the
    // sessions' lock.
    void AttachWidgetToSessions(const std::shared_ptr<RDWidgetModel>& widget, int32_t sessionMask,
                                const std::shared_ptr<CServerClientBaseGUI>& replaced);

    // Sending, in ascending session ID.
    void SendCommandToAll(rdhelper::BCommand& command);
    void SendMediaCommand(rdhelper::BCommand& command, uint32_t channelMask, uint32_t partnerId);
    void SendControlToAll(uint32_t code, uint64_t value);

    void AddSession(uint32_t sessionId, std::shared_ptr<CServerThreadInfo> session);
    // True when other sessions remain.
    bool RemoveSession(uint32_t sessionId);
    void EndSession(uint32_t sessionId, bool keepOpen, bool endMeeting);
    void CloseAllServerThreads(bool endMeeting);
    void SessionTerminatedOnDirectionOrPresenterChange(uint32_t sessionId);
    void AbortFileTransfers();
    // Remote-support module sessions (mode 10) only.
    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket> socket,
                       std::shared_ptr<rdshared::CConnectParam> connectParam) override;
    bool CreateSessionForSocket(std::shared_ptr<rdshared::CPseudoSocket> socket,
                                std::shared_ptr<rdshared::CConnectParam> connectParam);

    void SetSessionRemovedHandler(SessionRemovedHandler handler);

    // IPC: class 2 types 5 and 21, and type 4 seen for its session ID.
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;
    void NewServerSession(const std::shared_ptr<rdhelper::BCommand>& command);
    // The meeting this side hosts and presents, whose session the network side connected for the
    // interface's own request: served as an incoming session is, its participants synchronised.
    void HostMeeting(uint32_t sessionId, const std::wstring& meetingId);
    void StoreConferenceInfo(const std::shared_ptr<rdhelper::BCommand>& command);

    // Events 1013 (a session's participants are synchronised) and 1041.
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;
    void OnSessionStarted(uint32_t sessionId);

    std::size_t PendingConferenceInfoCount() const;
    const std::shared_ptr<IpcServerCommandHandler>& GetCommandHandler() const { return m_commandHandler; }

private:
    SessionManagerServer();
    std::shared_ptr<CServerThreadInfo> CreateIncomingSession(uint32_t sessionId, const rdhelper::BCommand& command);
    std::map<uint32_t, std::shared_ptr<CServerThreadInfo>> CopySessions() const;
    std::size_t SessionCount() const;
    // Event 1023 for a meeting session just made.
    static void AnnounceMeeting(const CServerThreadInfo& session);
    // A new session shows the host panel; a meeting's also minimises the main window.
    static void ShowHostSide(bool meeting);

    std::weak_ptr<SessionManagerServer> m_self;
    mutable std::mutex pendingMutex;
    std::map<uint32_t, std::shared_ptr<rdhelper::BCommand>> pendingConferenceInfo;
    mutable std::shared_mutex sessionsLock;
    std::map<uint32_t, std::shared_ptr<CServerThreadInfo>> sessions;
    std::shared_ptr<IpcServerCommandHandler> m_commandHandler;
    // The routes of the network side's per-session commands to the sessions (registered weakly).
    std::shared_ptr<ServerThreadInfoCommandHandler> m_threadInfoHandler;
    std::shared_ptr<ServerClientBaseCommandDispatcher> m_commandDispatcher;
    std::shared_ptr<ServerClientBaseGuiCommandHandler> m_sessionCommandHandler;
    // Serialises the making of a session, so that an announcement repeated at once makes one.
    std::mutex m_createLock;
    // Under m_createLock.
    std::deque<uint32_t> m_endedSessionIds;
    // The sessions whose end has been reported: the network side's end and a local close can
    // both end one session at once, and its end goes out once.
    std::mutex m_endLock;
    std::deque<uint32_t> m_reportedEnds;
    std::mutex m_handlerLock;
    SessionRemovedHandler m_sessionRemoved;
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdgui
