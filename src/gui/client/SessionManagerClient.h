// The process-wide manager of the controlling side's sessions: how many of its sessions show a
// partner's screen, which decides how much cache this side grants each of them, and its sessions
// by ID. The installed manager keeps the handler of the service's session commands.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdinterprocessbase {
class IIpcCommandHandler;
class InterProcessBase;
} // namespace rdinterprocessbase

namespace rdgui {

class CClient;

class SessionManagerClient {
public:
    virtual ~SessionManagerClient();

    // The process-wide manager; empty while none is installed.
    static std::shared_ptr<SessionManagerClient> getInstance();
    // Installs (or, with an empty pointer, drops) the process-wide manager. A manager that is a
    // session manager gets its command handler on the interface's link, when there is one.
    static void SetInstance(std::shared_ptr<SessionManagerClient> manager);

    // Makes the handler of the service's session commands on the link and keeps it; once. Nothing
    // for a manager that is no session manager.
    static void AttachCommandHandler(const std::shared_ptr<SessionManagerClient>& manager,
                                     const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    bool HasCommandHandler();

    // The running session of the ID, if any.
    virtual std::shared_ptr<CClient> GetClientBySessionID(uint32_t sessionId);

    // Remote control (1), meeting (9) and remote support (10) sessions show a partner's screen.
    static bool IsScreenSessionMode(uint32_t connectionMode);
    // The manager's sessions in one of those modes, counted under the manager's lock.
    virtual uint32_t CountScreenSessions() = 0;

private:
    std::mutex m_handlerLock;
    std::shared_ptr<rdinterprocessbase::IIpcCommandHandler> m_commandHandler;
};

} // namespace rdgui
