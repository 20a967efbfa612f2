// The hook of a UDP connection through which the makers of UDP paths adapt their punching to the
// local firewall. The connection starts with this one, which does nothing; a maker puts its own
// in place and the connection stops it when it closes.
#pragma once

namespace rdasiolib {

class UdpFirewallConsideration {
public:
    UdpFirewallConsideration() = default;
    virtual ~UdpFirewallConsideration() = default;
    UdpFirewallConsideration(const UdpFirewallConsideration&) = delete;
    UdpFirewallConsideration& operator=(const UdpFirewallConsideration&) = delete;

    virtual void Start() {}
    virtual void Stop() {}
};

} // namespace rdasiolib
