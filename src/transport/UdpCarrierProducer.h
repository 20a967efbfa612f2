// Makes a UDP carrier for a session: starts a connection creator and, when it reports a working
// path, builds the carrier for its connection and picks the activator by what the partner
// supports, the creator's result and the carrier type asked for. A session holds at most one UDP
// carrier of each type: a path found while the session already has one leaves no second carrier.
#pragma once

#include "transport/Carrier.h"
#include "transport/CarrierProducer.h"

#include <memory>

namespace rdasiolib {

class IUdpConnectionSetup;
class UdpConnectionCreatorFrontend;

class UdpCarrierProducer : public CarrierProducer {
public:
    UdpCarrierProducer(std::shared_ptr<RemoteSession> session, ProducedCallback onProduced,
                       FinishedCallback onFinished, std::shared_ptr<UdpConnectionCreatorFrontend> frontend,
                       rdhelper::CarrierType requestedType, Carrier::EstimatorFactory estimatorFactory, bool flag);
    ~UdpCarrierProducer() override;

    // The activator for a creator's result: legacy connections take the legacy switch to UDP; the
    // link to the router is taken into use beside the active carrier; a path to the partner is
    // asked to be switched to when the creator says so, else only kept.
    static CarrierActivator ChooseActivator(bool legacyConnection, bool legacyValue, rdhelper::CarrierType requestedType,
                                            int result, bool flag, const Carrier::EstimatorFactory& estimatorFactory);

    void Start() override { Produce(); }
    void ProcessCommand(const rdhelper::CCommand& command) override;
    void PassToFrontend(int value);
    // Throws std::bad_weak_ptr when the producer has no owner any more.
    int Produce();
    int GetFrontendValue() const;
    rdhelper::CarrierType GetRequestedType() const { return m_RequestedType; }

    void HandleHolePunchingResult(int result, bool flag);
    void HandleAbort();

protected:
    void DoStop() override;
    // The carrier for the connection, which takes it as its carrier; the integer goes into the
    // carrier. None (logged) when the factory refuses.
    virtual std::shared_ptr<Carrier> CreateCarrier(const std::shared_ptr<IUdpConnectionSetup>& connection,
                                                   bool udpValue);

private:
    const std::shared_ptr<UdpConnectionCreatorFrontend> m_Frontend;
    const rdhelper::CarrierType m_RequestedType;
    const Carrier::EstimatorFactory m_EstimatorFactory;
    const bool m_Flag;
};

} // namespace rdasiolib
