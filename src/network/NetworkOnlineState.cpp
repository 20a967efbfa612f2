#include "network/NetworkOnlineState.h"

#include <atomic>

namespace rdnetwork {

namespace {

// Read without the start-up's lock, from the I/O worker among others.
constinit std::atomic<EOnlineState> g_OnlineState{EOnlineState::NotStarted};

} // namespace

EOnlineState GetOnlineState() { return g_OnlineState.load(); }

void SetOnlineState(EOnlineState state) { g_OnlineState.store(state); }

} // namespace rdnetwork
