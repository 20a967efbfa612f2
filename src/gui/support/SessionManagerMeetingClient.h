// The manager of the sessions this process joins as a meeting participant, one per process. Until
// joining is built it manages nothing; its accessor logs each call.
#pragma once

#include <memory>

namespace rdgui {

class SessionManagerMeetingClient {
public:
    // Made on first use.
    static std::shared_ptr<SessionManagerMeetingClient> getInstance();

private:
    SessionManagerMeetingClient() = default;
};

} // namespace rdgui
