// Whether the machine has a way out, and a watch that reports every change of it: the IPv4
// default route, followed through the kernel's routing messages (netlink) or, where those cannot
// be had, by asking the interfaces again at a fixed interval.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace rdplatform {

struct Reachability {
    bool reachable = false;
    // Reachable only after a connection has been brought up first (a dial-up link); never set by
    // the Linux form, where a route either exists or does not.
    bool connectionRequired = false;
    bool operator==(const Reachability&) const = default;
};

// The state now, as the calling thread's network namespace sees it: reachable when an IPv4
// default route over an interface other than loopback is up; where the routing table cannot be
// read, when such an interface is up and has an IPv4 address.
Reachability CurrentReachability();

class ReachabilityWatch {
public:
    using Callback = std::function<void(const Reachability&)>;
    // Stops the watch; its callback has returned for the last time when this returns (unless the
    // callback itself is what ends the watch).
    virtual ~ReachabilityWatch() = default;
    // True while routing messages drive the watch, false while it polls.
    virtual bool FollowsRoutingMessages() const = 0;
};

// Starts a thread (in the caller's network namespace) that calls back on every change of the
// state it found at start. Empty when no thread could be started.
std::unique_ptr<ReachabilityWatch> WatchReachability(ReachabilityWatch::Callback callback,
                                                     std::chrono::milliseconds pollInterval = std::chrono::seconds(5));

} // namespace rdplatform
