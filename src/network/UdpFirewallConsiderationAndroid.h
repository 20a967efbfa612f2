// The firewall consideration of a hole-punched connection on Linux: the default gateways come from
// the kernel's IPv4 routing table, their hardware addresses from its ARP cache. Where a file cannot
// be read the lookup logs it and finds nothing, and only the lost-login rule is left.
#pragma once

#include "network/UdpFirewallConsiderationBase.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace rdnetwork {

class UdpFirewallConsiderationAndroid : public UdpFirewallConsiderationBase {
public:
    GatewaySet GetDefaultGateways() override;
    std::vector<MACaddress> GetGatewayMacAddresses(const GatewaySet& gateways) override;

    // The readers of the two tables, after their header line; malformed lines are logged or skipped.
    static GatewaySet ReadDefaultGateways(std::istream& routeTable);
    static std::vector<MACaddress> ReadGatewayMacAddresses(std::istream& arpCache, const GatewaySet& gateways);

    // A hexadecimal number of at most 32 bits. Throws std::invalid_argument when the text does not
    // start with one, std::out_of_range when it is wider.
    static uint32_t ParseHexValue(const std::string& text);
};

} // namespace rdnetwork
