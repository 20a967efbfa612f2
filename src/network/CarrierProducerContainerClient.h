// The carrier-producer container of a routed session: decides from the settings which further
// carriers the session's transport may produce (UDP to the partner, UDP to the router) and hands
// the partner's and the router's UDP commands to the producer they concern, making it on first
// use. The carrier to the partner is produced by hole punching, the carrier to the router by the
// router link; each kind only so many times in a session.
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

    // The router link only while "UDPToRouter" is on.
    std::shared_ptr<rdasiolib::CarrierProducer> CreateCarrierProducer(rdhelper::CarrierType type, bool initiate) override;
    // CMD_DISCONNECT_SWITCHEDTOUDP and CMD_UDPFLOWCONTROL under "useUDP", CMD_REQUEST_UDP_TO_ROUTER
    // under "UDPToRouter"; ignored while the setting is off or a live carrier of the type exists.
    void ProcessCommand(const rdhelper::CCommand& command) override;

private:
    // Attempts made in this session, and whether the refusal was logged; on the session's strand.
    struct Attempts {
        std::size_t made = 0;
        bool refused = false;
    };
    Attempts m_Punching;
    Attempts m_RouterLinks;
    bool m_RouterLinkOff = false;
};

} // namespace rdnetwork
