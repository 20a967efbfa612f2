// Whether the network side is online: the start-up and the online/offline switching write it, the
// keep-alive client reads it before it starts connecting. Any thread may read it.
#pragma once

#include <cstdint>

namespace rdnetwork {

enum class EOnlineState : uint32_t {
    // The network start-up has not yet succeeded.
    NotStarted = 0,
    Online = 1,
    // Started, not online.
    Offline = 2,
    // Stopped for good; it cannot be started again.
    ShutDown = 3,
};

EOnlineState GetOnlineState();
void SetOnlineState(EOnlineState state);

} // namespace rdnetwork
