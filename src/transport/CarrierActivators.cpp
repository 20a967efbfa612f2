#include "transport/CarrierActivators.h"

#include "transport/CarrierContainer.h"

namespace rdasiolib {

void DefaultCarrierActivator::operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer&) const
{
    if (carrier)
        carrier->SetupBandwidthEstimator(m_EstimatorFactory);
}

void SupportiveCarrierActivator::operator()(const std::shared_ptr<Carrier>& carrier, CarrierContainer& container) const
{
    if (carrier)
        carrier->Activate();
    DefaultCarrierActivator::operator()(carrier, container);
}

void RequestSwitchCarrierActivator::operator()(const std::shared_ptr<Carrier>& carrier,
                                               CarrierContainer& container) const
{
    if (carrier)
        container.RequestCarrierSwitch(int(carrier->GetCarrierKind()), {});
    DefaultCarrierActivator::operator()(carrier, container);
}

void LegacyClientUdpCarrierActivator::operator()(const std::shared_ptr<Carrier>& carrier,
                                                 CarrierContainer& container) const
{
    container.ProcessDisconnectSwitchToUDP(m_LegacyValue != 0);
    DefaultCarrierActivator::operator()(carrier, container);
}

} // namespace rdasiolib
