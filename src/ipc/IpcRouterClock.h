// The GUI process's copy of the router time: the IPC link hands it every router-time command from
// the network side, and whoever holds the clock asks it for the current router time.
#pragma once

#include "session/DurationTimeBase.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {
class IDurationTimer;
}

namespace rdinterprocessbase {

class IpcRouterClock {
public:
    // IPC control command (class 1) that carries the router time as text in parameter 1.
    static constexpr uint8_t CommandRouterTime = 107;
    static constexpr uint8_t ParamRouterTime = 1;

    // On the process's duration clock.
    IpcRouterClock();
    explicit IpcRouterClock(std::shared_ptr<rdclientbase::IDurationTimer> clock);

    // A valid time replaces the stored one and its receipt time; anything else is logged and
    // leaves them.
    void ReceviedRouterTime(const rdhelper::BCommand& command);

    boost::posix_time::ptime GetRouterTime() const { return m_keeper.Now(); }
    rdclientbase::DurationTimeBase& GetTimeKeeper() { return m_keeper; }

private:
    rdclientbase::DurationTimeBase m_keeper;
};

} // namespace rdinterprocessbase
