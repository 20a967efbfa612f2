// Lowers the machine's UDPMaxPunches for a hole-punched connection when the firewall in front of
// this computer is known to take a burst of punches badly: behind a gateway of a listed vendor the
// bound drops to that vendor's limit, and a login at the router lost within a minute of a batch of
// punches caps it at 3. Nothing here raises the bound again. How the default gateways and their
// hardware addresses are found is left to a derived class. Every entry point runs on the
// process-wide I/O worker; the object must be owned by a shared pointer before Start.
#pragma once

#include "core/MACaddress.h"
#include "transport/UdpFirewallConsideration.h"

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rdhelper {
class CDeadlineTimer;
}

namespace rdnetwork {

class UdpFirewallConsiderationBase : public rdasiolib::UdpFirewallConsideration {
public:
    // IPv4 addresses in dotted decimal.
    using GatewaySet = std::set<std::string>;

    struct KnownGateway {
        std::array<uint8_t, 3> vendorPrefix;
        const wchar_t* label;
        uint32_t maxPunches;
    };
    // Searched in this order.
    static const std::array<KnownGateway, 2> KnownGateways;

    // How long after a batch of punches began a lost login is blamed on the punches.
    static constexpr std::chrono::seconds kObservationTime{60};
    static constexpr uint32_t kMaxPunchesAfterLoginLoss = 3;

    UdpFirewallConsiderationBase();
    ~UdpFirewallConsiderationBase() override;

    // Once per watch: checks the gateways and watches the login for kObservationTime. A Start
    // while watching does nothing.
    void Start() override;
    void Stop() override;

    virtual GatewaySet GetDefaultGateways() = 0;
    // The hardware addresses of those gateways, in the order the lookup found them.
    virtual std::vector<MACaddress> GetGatewayMacAddresses(const GatewaySet& gateways) = 0;

    // UDPMaxPunches := min(UDPMaxPunches, 3), compared unsigned.
    static void DecreaseMaxUdpPunches();

    bool IsActive() const { return m_Active; }

private:
    void CheckGateways();
    void OnObservationTimeout(const boost::system::error_code& error);
    void OnLoggedInChanged(const std::wstring& key, bool previous);
    void EndWatch();

    std::unique_ptr<rdhelper::CDeadlineTimer> m_Timer;
    bool m_WasLoggedIn = false;
    bool m_Active = false;
    boost::signals2::connection m_LoggedInConnection;
};

} // namespace rdnetwork
