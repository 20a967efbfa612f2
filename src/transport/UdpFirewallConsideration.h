// The hook of a UDP connection through which the makers of UDP paths adapt their punching to the
// local firewall. The connection starts with this one, which does nothing; a maker puts its own
// in place and the connection stops it when it closes. A consideration is always owned by a
// shared pointer: one that watches something hands out weak references to itself.
#pragma once

#include <memory>

namespace rdasiolib {

class UdpFirewallConsideration : public std::enable_shared_from_this<UdpFirewallConsideration> {
public:
    UdpFirewallConsideration() = default;
    virtual ~UdpFirewallConsideration() = default;
    UdpFirewallConsideration(const UdpFirewallConsideration&) = delete;
    UdpFirewallConsideration& operator=(const UdpFirewallConsideration&) = delete;

    virtual void Start() {}
    virtual void Stop() {}
};

} // namespace rdasiolib
