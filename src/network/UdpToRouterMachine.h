// One attempt at a UDP link to the router for a routed session, as a handle on its state machine
// (kept in a translation unit of its own, UdpToRouterStateMachine.cpp). The machine runs on the
// strand of the UDP connection being set up; it asks through the session for the router's UDP
// endpoint and token, sends its UDP requests there until the router's ACK comes and confirms it
// through the session. It reports once through the callbacks: success (1, false) or failure
// (2, false) followed by the closed callback.
#pragma once

#include "transport/UdpConnectionCreatorBackend.h"

#include <cstdint>
#include <memory>
#include <string>

namespace boost::asio::ip {
class udp;
template <typename InternetProtocol>
class basic_endpoint;
} // namespace boost::asio::ip

namespace rdhelper {
class CCommand;
}

namespace rdnetwork {

class UdpToRouterMachine {
public:
    using UdpEndpoint = boost::asio::ip::basic_endpoint<boost::asio::ip::udp>;

    // The emerging connection's command sender carries the session's records to the router.
    static std::shared_ptr<UdpToRouterMachine> Create(std::shared_ptr<rdasiolib::EmergingUdpConnection> connection,
                                                      bool initiator,
                                                      rdasiolib::UdpConnectionCreatorBackend::ResultCallback onResult,
                                                      rdasiolib::UdpConnectionCreatorBackend::ClosedCallback onClosed);

    virtual ~UdpToRouterMachine() = default;

    // The rest run on the connection's strand.
    virtual void Start() = 0;
    // Ends an unfinished attempt with its failure report and drops the deferred events.
    virtual void Stop() = 0;
    // A transport command from the router session (empty sender) or from the socket.
    virtual void DispatchCmd(const rdhelper::CCommand& command, const UdpEndpoint& sender) = 0;

    // The current state of each region, joined by "|".
    virtual std::wstring ActiveStates() const = 0;
    // Records dropped for their path: over UDP from anyone but the router's endpoint, or a
    // router response or init that did not come through the session.
    virtual uint64_t DroppedInput() const = 0;
};

} // namespace rdnetwork
