// The controlling side's session manager: the sessions that its logins handed over, each a
// CClient that it creates, starts and ends.
#pragma once

#include "gui/client/SessionManagerClient.h"
#include "session/ISessionManager.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace rdgui {

class CClient;

class ClientSessionManager : public rdshared::ISessionManager, public SessionManagerClient {
public:
    // Each session holds a reading thread and its partner's screen: sessions beyond this many
    // running ones are not made.
    static constexpr std::size_t kMaxSessions = 64;

    ClientSessionManager();
    ~ClientSessionManager() override;

    // Makes the session of a handed-over login and starts it. A running session of the same ID
    // and connection parameters is the one handed over again: it is kept, not made twice.
    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket> socket,
                       std::shared_ptr<rdshared::CConnectParam> params) override;
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    std::shared_ptr<rdshared::CConnectParam> GetMeetingConnectParam() override { return {}; }
    uint32_t CountScreenSessions() override;

    std::shared_ptr<CClient> FindSession(uint32_t sessionId) const;
    std::shared_ptr<CClient> GetClientBySessionID(uint32_t sessionId) override { return FindSession(sessionId); }
    // Ends every session and forgets it.
    void StopAll();

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<CClient>> m_sessions;
};

} // namespace rdgui
