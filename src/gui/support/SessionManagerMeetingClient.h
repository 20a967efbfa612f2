// The manager of the sessions this process joins as a meeting participant, one per process. Until
// joining is built it manages nothing; its accessor logs each call.
#pragma once

#include <memory>

namespace rdshared {
class CConnectParam;
class CGUIStateBeaconCommon;
} // namespace rdshared

namespace rdgui {

class SessionManagerMeetingClient {
public:
    // Made on first use.
    static std::shared_ptr<SessionManagerMeetingClient> getInstance();

    // Starts an outgoing connection through the manager of outgoing sessions; false without it
    // or when the login did not start.
    bool Connect(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                 const std::shared_ptr<rdshared::CGUIStateBeaconCommon>& beacon);

private:
    SessionManagerMeetingClient() = default;
};

} // namespace rdgui
