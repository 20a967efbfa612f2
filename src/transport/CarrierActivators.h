// What a session does with a carrier that a producer delivered, once the carrier is in its
// container: nothing, start its bandwidth estimator, activate it first, ask the partner to switch
// to it, or run the legacy switch to UDP. The protocol step always comes before the estimator.
// The producer that made the carrier chooses the activator.
#pragma once

#include "transport/Carrier.h"
#include "transport/CarrierActivator.h"

#include <cstdint>
#include <memory>

namespace rdasiolib {

using EstimatorFactory = Carrier::EstimatorFactory;

struct NoOpCarrierActivator {
    void operator()(const std::shared_ptr<Carrier>&, CarrierContainer&) const {}
};

class DefaultCarrierActivator {
public:
    explicit DefaultCarrierActivator(const EstimatorFactory& estimatorFactory) : m_EstimatorFactory(estimatorFactory) {}
    void operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer& container) const;

protected:
    EstimatorFactory m_EstimatorFactory;
};

// The carrier's own activation (a UDP carrier starts its heartbeat), then the estimator.
class SupportiveCarrierActivator : public DefaultCarrierActivator {
public:
    using DefaultCarrierActivator::DefaultCarrierActivator;
    void operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer& container) const;
};

// Asks the partner to switch to the new carrier's type, then the estimator.
class RequestSwitchCarrierActivator : public DefaultCarrierActivator {
public:
    using DefaultCarrierActivator::DefaultCarrierActivator;
    void operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer& container) const;
};

// The switch to UDP of a partner that speaks the legacy protocol, then the estimator.
class LegacyClientUdpCarrierActivator : public DefaultCarrierActivator {
public:
    LegacyClientUdpCarrierActivator(bool legacyValue, const EstimatorFactory& estimatorFactory)
        : DefaultCarrierActivator(estimatorFactory), m_LegacyValue(legacyValue ? 1 : 0)
    {
    }
    void operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer& container) const;
    bool GetLegacyValue() const { return m_LegacyValue != 0; }

private:
    uint8_t m_LegacyValue;
};

} // namespace rdasiolib
