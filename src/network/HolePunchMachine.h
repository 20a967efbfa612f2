// One hole-punching attempt between the two partners of a routed session, as a handle on its state
// machine (kept in a translation unit of its own, HolePunchStateMachine.cpp). The machine runs on
// the strand of the UDP connection being set up; it negotiates through flows that travel the
// router, and reports once through the callbacks: success (1, prepare-switch flag) or failure
// (2, false) followed by the closed callback.
#pragma once

#include "transport/UdpConnectionCreatorBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio::ip {
class udp;
template <typename InternetProtocol>
class basic_endpoint;
} // namespace boost::asio::ip

namespace rdhelper {
class CCommand;
namespace rdudp {
struct UdpConnectivity;
}
} // namespace rdhelper

namespace rdnetwork {

// The ping servers listen here.
constexpr uint16_t kPingServerPort = 5938;

// What the attempt needs of the session's route and of this side's settings.
struct HolePunchParameters {
    // The route's partner protocol version: above 38 the partners start with the handshake.
    int32_t partnerProtocolVersion = 0;
    // A meeting route starts with the handshake whatever the version.
    bool meetingRoute = false;
    uint32_t featureFlags = 0;
    int32_t pingVersion = 2;
    uint32_t clientId = 0;
    // The partner's ID as the route reports it, part of the number its datagrams carry.
    uint32_t partnerId = 0;
    // Asked when punching would start; false ends the attempt before the partner is invited.
    std::function<bool()> punchingAllowed;
    // Asked before the master server is asked for this side's connectivity; false (offline) ends
    // the attempt at once, since nothing else could.
    std::function<bool()> online;
    // The two ping servers' IP addresses; only their answers are believed.
    std::string pingDestination1;
    std::string pingDestination2;
    // The most punches per batch to the partner's public address, read anew for every batch (the
    // firewall consideration may have lowered it); none: 20.
    std::function<int32_t()> maxPunches;
    // This computer's local IP addresses, of which the first few are published to the partner.
    std::function<std::vector<std::string>()> localAddresses;
    // Asks the master server for this side's connectivity with ClientID and ThreadID; the answer
    // may come on any thread, at most once.
    using ConnectivityAnswer = std::function<void(const rdhelper::rdudp::UdpConnectivity&)>;
    std::function<void(uint32_t clientId, uint32_t threadId, ConnectivityAnswer answer)> requestConnectivity;
};

class HolePunchMachine {
public:
    using UdpEndpoint = boost::asio::ip::basic_endpoint<boost::asio::ip::udp>;

    // The negotiation events that the ping, punch and time-out handling raise.
    enum class Signal {
        ReceivedPingOk,
        PingResponseTimeout,
        ReceivedFirstPunch,
    };

    static std::shared_ptr<HolePunchMachine> Create(std::shared_ptr<rdasiolib::EmergingUdpConnection> connection,
                                                    HolePunchParameters parameters, bool initiator,
                                                    rdasiolib::UdpConnectionCreatorBackend::ResultCallback onResult,
                                                    rdasiolib::UdpConnectionCreatorBackend::ClosedCallback onClosed);

    virtual ~HolePunchMachine() = default;

    // The rest run on the connection's strand.
    virtual void Start() = 0;
    // Ends an unfinished attempt with its failure report and drops the deferred events.
    virtual void Stop() = 0;
    // A transport command from the router (empty sender) or from the socket.
    virtual void DispatchCmd(const rdhelper::CCommand& command, const UdpEndpoint& sender) = 0;
    virtual void Raise(Signal signal) = 0;

    // The partner has switched its session to UDP already.
    virtual bool IsPartnerSwitchedToUdp() const = 0;
    // The current state of each region, joined by "|".
    virtual std::wstring ActiveStates() const = 0;
    // Datagrams and flows dropped because they came from an endpoint this attempt does not
    // believe, named an address this side never published or punched, or went beyond what one
    // attempt answers.
    virtual uint64_t DroppedInput() const { return 0; }
};

} // namespace rdnetwork
