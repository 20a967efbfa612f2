// The process-wide view over the sessions of both sides: finds a session by ID whatever its side,
// sends to the partners of all sessions, lists them by their multimedia channels, and turns a
// running session around when the partners swap roles (the service's session-control type 9),
// keeping its pseudo socket and connection parameters. It restores the main window once the last
// session of either side has ended.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"
#include "session/CEventHub.h"
#include "session/ISessionManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
class ParticipantIdentifier;
} // namespace rdhelper

namespace rdshared {
class CParticipantManager;
class CPseudoSocket;
} // namespace rdshared

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CClient;
class CServerClientBaseGUI;
class CServerThreadInfo;

class MultipleSessionManager : public rdshared::IEventHandler,
                               public rdshared::IFindServerClientBase,
                               public rdinterprocessbase::IpcCommandHandlerBase,
                               public std::enable_shared_from_this<MultipleSessionManager> {
public:
    // The service's direction change (session control, class 2).
    static constexpr uint8_t kTypeDirectionChange = 9;
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t kParamSessionId = 252;
    static constexpr uint8_t kParamConnectedProcess = 5;
    // Optional: the partner's connection-history entry takes it after a change to the controlling side.
    static constexpr uint8_t kParamHistoryFlag = 7;
    // Values of kParamConnectedProcess.
    static constexpr uint32_t kBecomeIncoming = 2;
    static constexpr uint32_t kBecomeControlling = 4;
    // Property of the session-end event: the side of the ended session.
    static constexpr uint32_t kEndedIncoming = 1;
    static constexpr uint32_t kEndedControlling = 2;
    // Send classes: partner traffic; media on the voice channel, other media.
    static constexpr uint32_t kSendClassVoice = 192;
    static constexpr uint32_t kSendClassMedia = 64;

    // What restores the main window when no session is left; by default the main window is
    // de-miniaturised.
    using MainWindowRestorer = std::function<void()>;

    // Made on first use (the start-up's, or the first after a release): registered for its IPC
    // command on the interface's link and for the session-end event.
    static std::shared_ptr<MultipleSessionManager> getInstance();
    // Never makes one: empty before the start-up and once the shut-down has released it.
    static std::shared_ptr<MultipleSessionManager> FindInstance();
    // A manager of its own, registered the same way on the given link (none: not on a link).
    static std::shared_ptr<MultipleSessionManager>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    ~MultipleSessionManager() override;

    // Unregisters from the session-end event and, when this is the instance, drops it.
    void Release();

    void SetMainWindowRestorer(MainWindowRestorer restorer);

    // Lookups over both sides: the controlling session first.
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t sessionId) override;
    std::shared_ptr<rdshared::CParticipantManager> GetParticipantManager(uint32_t sessionId);
    std::shared_ptr<rdshared::CPseudoSocket> GetSocket(uint32_t sessionId);
    // The incoming sessions are searched first.
    std::shared_ptr<rdshared::CPseudoSocket> FindSocketByParticipant(const rdhelper::ParticipantIdentifier& participant);
    // The incoming sessions followed by the controlling ones; with onlyMatching only those whose
    // active channels share a bit with the mask.
    std::vector<std::shared_ptr<CServerClientBaseGUI>> GetSessions(uint32_t channelMask, bool onlyMatching);

    void AbortFileTransfers();
    // To the partner of every session with a pseudo socket, the controlling ones first; always true.
    bool SendCommandToAllSessions(rdhelper::BCommand& command);
    // To every session (incoming first) whose channels share a bit with the mask and, unless
    // partnerId is 0, whose partner it is.
    void SendMediaCommand(rdhelper::BCommand& command, uint32_t channelMask, uint32_t partnerId);

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;
    // Session end (1015): the main window comes back when no session of either side is left.
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    // The command on the IPC thread; the steps that touch sessions and windows are posted.
    void SessionDirectionChange(const std::shared_ptr<rdhelper::BCommand>& command);
    // The main-thread steps of the change to the incoming and to the controlling side.
    static void SetPresentationRunning(bool running);
    void ChangeClientToServer(const std::shared_ptr<CClient>& client, const std::shared_ptr<CServerThreadInfo>& server);
    void ChangeServerToClient(const std::shared_ptr<rdhelper::BCommand>& command, uint32_t sessionId);

private:
    MultipleSessionManager() = default;

    // Makes the look-up of an incoming session and its addition one step for a change to incoming.
    std::mutex m_turnLock;
    std::mutex m_restorerLock;
    MainWindowRestorer m_restorer;
};

} // namespace rdgui
