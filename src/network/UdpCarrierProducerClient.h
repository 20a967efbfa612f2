// The producer of a routed session's UDP carrier to the partner: a UDP carrier producer whose
// carriers measure their link with the session's bandwidth estimator, made and started with a
// hole puncher as its front end. A path the puncher finds is not taken into use yet: its
// connection is closed again and the session stays on its router carrier.
#pragma once

#include "transport/UdpCarrierProducer.h"

#include <memory>

namespace rdnetwork {

class UdpCarrierProducerClient : public rdasiolib::UdpCarrierProducer {
public:
    UdpCarrierProducerClient(std::shared_ptr<rdasiolib::RemoteSession> session, bool initiate,
                             ProducedCallback onProduced, FinishedCallback onFinished,
                             std::shared_ptr<rdasiolib::UdpConnectionCreatorFrontend> frontend,
                             rdhelper::CarrierType type);
    ~UdpCarrierProducerClient() override;

    // Made and started, with a new hole puncher.
    static std::shared_ptr<UdpCarrierProducerClient> CreateHolePunchingProducer(
        std::shared_ptr<rdasiolib::RemoteSession> session, bool initiate, ProducedCallback onProduced,
        FinishedCallback onFinished);

protected:
    // Logs the path and makes no carrier, so that the producer closes the connection.
    std::shared_ptr<rdasiolib::Carrier> CreateCarrier(const std::shared_ptr<rdasiolib::IUdpConnectionSetup>& connection,
                                                      bool udpValue) override;
};

} // namespace rdnetwork
