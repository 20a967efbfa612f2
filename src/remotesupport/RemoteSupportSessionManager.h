// The manager of the remote-support sessions, one per process: it keeps the running sessions by
// session ID from their start until they end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace rdremotesupport {

class CRemoteSupportSession;

class RemoteSupportSessionManager {
public:
    // Made on first use.
    static std::shared_ptr<RemoteSupportSessionManager> getInstance();
    virtual ~RemoteSupportSessionManager();

    // Keeps the session under its session ID; a session already there under the ID is replaced.
    // Nothing for an empty session.
    void RegisterSession(const std::shared_ptr<CRemoteSupportSession>& session);
    // Empty when there is none.
    virtual std::shared_ptr<CRemoteSupportSession> FindSession(uint32_t sessionId) const;
    // Forgets the session of the ID, only while it is that session.
    void RemoveSession(uint32_t sessionId, const CRemoteSupportSession* session);

private:
    RemoteSupportSessionManager() = default;

    mutable std::mutex m_lock;
    std::map<uint32_t, std::shared_ptr<CRemoteSupportSession>> m_sessions;
};

} // namespace rdremotesupport
