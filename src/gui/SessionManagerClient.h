// The process-wide manager of the controlling side's sessions. So far it offers only what the
// screen transfer asks of it: how many of its sessions show a partner's screen, which decides how
// much cache this side grants each of them.
#pragma once

#include <cstdint>
#include <memory>

namespace rdgui {

class SessionManagerClient {
public:
    virtual ~SessionManagerClient() = default;

    // The process-wide manager; empty while none is installed.
    static std::shared_ptr<SessionManagerClient> getInstance();
    // Installs (or, with an empty pointer, drops) the process-wide manager.
    static void SetInstance(std::shared_ptr<SessionManagerClient> manager);

    // Remote control (1), meeting (9) and remote support (10) sessions show a partner's screen.
    static bool IsScreenSessionMode(uint32_t connectionMode);
    // The manager's sessions in one of those modes, counted under the manager's lock.
    virtual uint32_t CountScreenSessions() = 0;
};

} // namespace rdgui
