// The manager of the incoming sessions, one per process. Until the incoming side is built it
// manages nothing; its accessor logs each call.
#pragma once

#include <memory>

namespace rdgui {

class SessionManagerServer {
public:
    // Made on first use.
    static std::shared_ptr<SessionManagerServer> getInstance();

private:
    SessionManagerServer() = default;
};

} // namespace rdgui
