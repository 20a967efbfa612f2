// The message layer's process-wide tables and locks, shared by its two source files. The store
// has a lock of its own; the subscriber table and every emission are serialised by the layer's
// mutex, which is taken before the store's lock when both are needed.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "gui/shell/MessageParameters.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui::messagelayer {

struct State {
    using Signal = boost::signals2::signal<void(int)>;

    std::mutex storeLock;
    std::map<int32_t, MessageParameters> store;

    std::mutex layerLock;
    std::map<int32_t, std::shared_ptr<Signal>> signals;
    // IDs saved from inside a subscriber's call, emitted once the running emission ends.
    std::deque<int32_t> pendingNotifications;

    std::mutex connectionsLock;
    std::vector<boost::signals2::scoped_connection> settingConnections;

    // Master message commands come from outside: their complaints go through one limiter.
    rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"CMessageLayer"); }};
};

State& GetState();

// The layer's mutex for the scope. A thread that holds it already (a subscriber's call) does not
// take it again: Reentered tells the caller so.
class LayerLock {
public:
    LayerLock();
    ~LayerLock();
    LayerLock(const LayerLock&) = delete;
    LayerLock& operator=(const LayerLock&) = delete;

    bool Reentered() const { return m_reentered; }

private:
    const bool m_reentered;
};

} // namespace rdgui::messagelayer
