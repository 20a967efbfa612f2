// The producer of a routed session's UDP carriers: a UDP carrier producer whose carriers measure
// their link with the session's bandwidth estimator, made and started with a hole puncher (the
// carrier to the partner) or the router-link connector (the carrier to the router) as its front
// end. The path it finds becomes the session's carrier of that type, taken into use by the
// activator the outcome calls for.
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
    // Made and started, with a new router-link connector.
    static std::shared_ptr<UdpCarrierProducerClient> CreateUdpToRouterProducer(
        std::shared_ptr<rdasiolib::RemoteSession> session, bool initiate, ProducedCallback onProduced,
        FinishedCallback onFinished);

    // The activator's name for the log: "Default", "Supportive", "RequestSwitch", "LegacyClientUdp"
    // or "NoOp".
    static const char* ActivatorName(const rdasiolib::CarrierActivator& activator);

protected:
    // The carrier, whose connection then reads by itself: the creator stops receiving as soon as
    // it has ended, and hands on at most the datagram it was waiting for.
    std::shared_ptr<rdasiolib::Carrier> CreateCarrier(const std::shared_ptr<rdasiolib::IUdpConnectionSetup>& connection,
                                                      bool udpValue) override;
};

} // namespace rdnetwork
