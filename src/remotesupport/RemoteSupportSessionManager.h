// The registry of the GUI process's remote-support sessions: their creators add them, and they
// leave it when they end. Code that knows only a session's socket ID finds the session here; the
// IPC handler uses it to deliver the meeting commands (class 6) that arrive for a remote-support
// session to that session's participant manager.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdremotesupport {

class CRemoteSupportSession;

class IFindRemoteSupportSession {
public:
    virtual ~IFindRemoteSupportSession() = default;
    // The first session whose socket has the ID, in the order they were added; the ID with all
    // bits set names the first session. Empty when there is none.
    virtual std::shared_ptr<CRemoteSupportSession> FindSession(uint32_t sessionId) const = 0;
};

class IpcRemoteSupportSessionCommandHandler;

class RemoteSupportSessionManager : public IFindRemoteSupportSession {
public:
    static constexpr uint32_t kFirstSession = 0xFFFFFFFFu;

    // Made on first use; in the GUI process (process type 2) together with its IPC handler.
    static std::shared_ptr<RemoteSupportSessionManager> getInstance();
    ~RemoteSupportSessionManager() override;
    RemoteSupportSessionManager(const RemoteSupportSessionManager&) = delete;
    RemoteSupportSessionManager& operator=(const RemoteSupportSessionManager&) = delete;

    // One remote-support session per socket: a session whose socket ID another listed session
    // already has is refused (false, logged); the same session again changes nothing. Nothing
    // for an empty session.
    bool AddSession(const std::shared_ptr<CRemoteSupportSession>& session);
    // Every entry of the session; nothing when it is not listed.
    void RemoveSession(const std::shared_ptr<CRemoteSupportSession>& session);
    std::shared_ptr<CRemoteSupportSession> FindSession(uint32_t sessionId) const override;
    std::size_t GetSessionCount() const;
    const std::shared_ptr<IpcRemoteSupportSessionCommandHandler>& GetIpcHandler() const { return m_ipcHandler; }

    // A registry of its own, for tests: the IPC handler is made when `link` is the GUI's.
    static std::shared_ptr<RemoteSupportSessionManager>
    CreateForTest(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

private:
    RemoteSupportSessionManager() = default;
    static std::shared_ptr<RemoteSupportSessionManager>
    Make(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<CRemoteSupportSession>> m_sessions;
    std::shared_ptr<IpcRemoteSupportSessionCommandHandler> m_ipcHandler;
};

// Delivers the meeting commands of the IPC link (class 6, every type from 1 to 18 but 12) to the
// participant manager of the remote-support session that parameter 252 names.
class IpcRemoteSupportSessionCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr uint8_t kMeetingClass = 6;

    static std::shared_ptr<IpcRemoteSupportSessionCommandHandler>
    Create(std::weak_ptr<IFindRemoteSupportSession> registry,
           const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    explicit IpcRemoteSupportSessionCommandHandler(std::weak_ptr<IFindRemoteSupportSession> registry);

    // True when a listed session took the command (also one without participant manager).
    bool ProcessIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    static rdinterprocessbase::IpcCommandTable GetHandledCommands();

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override
    {
        return ProcessIpcCommand(command);
    }
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override { table = GetHandledCommands(); }

private:
    const std::weak_ptr<IFindRemoteSupportSession> m_registry;
};

} // namespace rdremotesupport
