// The send-file sessions of the controlling side's session manager: a remote-support session whose
// connection carries a send-file request becomes an incoming remote-support session that serves
// only the send-file module, and its module connector is kept here by session ID until the session
// reports its end. The session manager calls CreateSendFileServer from CreateClient and
// RemoveSendFileSession on the session-end event of a remote-support session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace rdremotesupport {
class CRemoteSupportSession;
}

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared

namespace rdgui {

class CSendFileModuleConnector_Server;

class SendFileSessions {
public:
    // The module stream the send-file session asks for.
    static constexpr uint32_t kSendFileModuleStream = 14;
    // Name options of the partner's name in the closing status line.
    static constexpr uint32_t kPartnerNameOptions = 60;

    SendFileSessions() = default;
    SendFileSessions(const SendFileSessions&) = delete;
    SendFileSessions& operator=(const SendFileSessions&) = delete;

    // Gives the parameters the incoming side's access control, makes the incoming remote-support
    // session, keeps it and starts its participant list and its send-file stream.
    void CreateSendFileServer(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                              const std::shared_ptr<rdshared::CConnectParam>& params);
    // Registers the session with the remote-support session manager and keeps the connector under
    // the session ID, replacing one kept before. Nothing (logged) for session ID 0, a missing
    // session, connector or pseudo socket.
    void AddSendFileSession(uint32_t sessionId, const std::shared_ptr<rdremotesupport::CRemoteSupportSession>& session,
                            const std::shared_ptr<CSendFileModuleConnector_Server>& connector);
    // Forgets the connector of a send-file session that ended and shows that it closed.
    void RemoveSendFileSession(uint32_t sessionId);

    std::shared_ptr<CSendFileModuleConnector_Server> FindSendFileSession(uint32_t sessionId) const;

private:
    mutable std::mutex m_lock;
    std::map<uint32_t, std::shared_ptr<CSendFileModuleConnector_Server>> m_sendFileSessions;
};

} // namespace rdgui
