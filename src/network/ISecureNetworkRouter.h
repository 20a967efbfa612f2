// What the network layer's secure network front needs of the server connection: routed commands
// to other IDs, the router clock and the further IDs this machine answers for. The server
// connection implements it; tests put a loopback link behind it.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace boost::posix_time {
class ptime;
}

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class ISecureNetworkRouter {
public:
    using ResponseCallback = std::function<void(const boost::system::error_code&, const rdhelper::BCommand&)>;
    using TimeCallback = std::function<void(const boost::posix_time::ptime&)>;

    virtual ~ISecureNetworkRouter() = default;

    // A router command from `senderID` to `destinationID`; the callback (which may be empty) gets
    // the acknowledgement's answer or the routing error.
    virtual void SendRouterCommand(uint32_t senderID, uint32_t destinationID, const rdhelper::BCommand& command,
                                   ResponseCallback callback) = 0;
    // The router clock's time, asynchronously; not_a_date_time without a clock.
    virtual void RequestRouterTime(TimeCallback callback) = 0;
    // May hold the own ID and repeats; the front sorts and filters.
    virtual std::vector<uint32_t> GetAdditionalIDs() = 0;
};

} // namespace rdnetwork
