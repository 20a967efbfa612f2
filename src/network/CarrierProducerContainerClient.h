// The carrier-producer container of a routed session: decides from the settings which further
// carriers the session's transport may produce (UDP to the partner, UDP to the router) and hands
// the partner's UDP commands to the producer they concern, making it on first use. The carrier to
// the partner is produced by hole punching; the router's UDP link has no producer in this build,
// so a request for it is refused with a log line.
#pragma once

#include "transport/CarrierProducerContainer.h"

#include <cstddef>
#include <memory>

namespace rdnetwork {

class CarrierProducerContainerClient : public rdasiolib::CarrierProducerContainer {
public:
    using CarrierProducerContainer::CarrierProducerContainer;

    // The routed set-up's factory of the container.
    static std::shared_ptr<rdasiolib::CarrierProducerContainer> Create(rdasiolib::RemoteSession& session);

    std::shared_ptr<rdasiolib::CarrierProducer> CreateCarrierProducer(rdhelper::CarrierType type, bool initiate) override;
    // CMD_DISCONNECT_SWITCHEDTOUDP and CMD_UDPFLOWCONTROL under "useUDP", CMD_REQUEST_UDP_TO_ROUTER
    // under "UDPToRouter"; ignored while the setting is off or a live carrier of the type exists.
    void ProcessCommand(const rdhelper::CCommand& command) override;

private:
    // Hole-punching attempts made in this session; on the session's strand.
    std::size_t m_PunchingAttempts = 0;
    bool m_PunchingRefused = false;
};

} // namespace rdnetwork
