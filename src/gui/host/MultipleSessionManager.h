// The process-wide view over the sessions of both sides. So far it only sends a command to the
// partners of all sessions, the controlling ones first.
#pragma once

#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class MultipleSessionManager {
public:
    // Made on first use.
    static std::shared_ptr<MultipleSessionManager> getInstance();

    // To the partner of every session with a pseudo socket, as partner traffic; always true.
    bool SendCommandToAllSessions(rdhelper::BCommand& command);

private:
    MultipleSessionManager() = default;
};

} // namespace rdgui
