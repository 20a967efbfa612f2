#include "transport/UdpCarrierProducer.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "transport/CarrierActivators.h"
#include "transport/CarrierFactory.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"
#include "transport/UdpConnectionCreatorFrontend.h"

#include <boost/format.hpp>

#include <utility>

namespace rdasiolib {

using rdhelper::CarrierType;

UdpCarrierProducer::UdpCarrierProducer(std::shared_ptr<RemoteSession> session, ProducedCallback onProduced,
                                       FinishedCallback onFinished,
                                       std::shared_ptr<UdpConnectionCreatorFrontend> frontend,
                                       CarrierType requestedType, Carrier::EstimatorFactory estimatorFactory, bool flag)
    : CarrierProducer(std::move(session), std::move(onProduced), std::move(onFinished)),
      m_Frontend(std::move(frontend)), m_RequestedType(requestedType), m_EstimatorFactory(std::move(estimatorFactory)),
      m_Flag(flag)
{
}

UdpCarrierProducer::~UdpCarrierProducer() = default;

CarrierActivator UdpCarrierProducer::ChooseActivator(bool legacyConnection, bool legacyValue, CarrierType requestedType,
                                                     int result, bool flag,
                                                     const Carrier::EstimatorFactory& estimatorFactory)
{
    if (legacyConnection)
        return LegacyClientUdpCarrierActivator(legacyValue, estimatorFactory);
    switch (requestedType) {
    case CarrierType::UdpToRouter: return SupportiveCarrierActivator(estimatorFactory);
    case CarrierType::UdpToPartner:
        if (result == UdpConnectionCreatorFrontend::kResultWorkingPath && flag)
            return RequestSwitchCarrierActivator(estimatorFactory);
        return DefaultCarrierActivator(estimatorFactory);
    default:
        RD_LOG(rdhelper::LogLevel::Critical,
               boost::wformat(L"UdpCarrierProducer::HandleHolePunchingResult(): Requested Carrier is not UdpToPartner "
                              L"or UdpToRouter %1%") %
                   int(requestedType));
        return NoOpCarrierActivator();
    }
}

void UdpCarrierProducer::ProcessCommand(const rdhelper::CCommand& command) { m_Frontend->ProcessCommand(command); }

void UdpCarrierProducer::PassToFrontend(int value) { m_Frontend->PassValue(value); }

int UdpCarrierProducer::Produce()
{
    const std::weak_ptr<UdpCarrierProducer> weak = std::static_pointer_cast<UdpCarrierProducer>(shared_from_this());
    m_Frontend->Start(
        GetSession(), m_Flag,
        [weak](int result, bool flag) {
            if (const std::shared_ptr<UdpCarrierProducer> self = weak.lock())
                self->HandleHolePunchingResult(result, flag);
        },
        [weak] {
            if (const std::shared_ptr<UdpCarrierProducer> self = weak.lock())
                self->HandleAbort();
        });
    return m_Frontend->GetStartValue();
}

int UdpCarrierProducer::GetFrontendValue() const { return m_Frontend->GetFrontendValue(); }

void UdpCarrierProducer::HandleHolePunchingResult(int result, bool flag)
{
    const std::shared_ptr<EmergingUdpConnection> emerging = m_Frontend->GetEmergingConnection();
    const std::shared_ptr<IUdpConnectionSetup> connection = emerging ? emerging->TakeConnection() : nullptr;
    const bool legacy = connection && connection->IsLegacy();
    CarrierActivator activator =
        ChooseActivator(legacy, m_Frontend->GetLegacyValue(), m_RequestedType, result, flag, m_EstimatorFactory);

    std::shared_ptr<Carrier> carrier;
    const std::shared_ptr<RemoteSession>& session = GetSession();
    if (result == UdpConnectionCreatorFrontend::kResultWorkingPath && connection && !IsStopped()) {
        if (session && session->GetCarrierByIndex(uint32_t(m_RequestedType))) {
            // A second carrier of the type would only run beside the first, holding its own path.
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"UdpCarrierProducer[%1%]::HandleHolePunchingResult(): session already has a %2% "
                                  L"carrier, no second one is made") %
                       session->GetInstanceID() % rdhelper::CarrierTypeName(m_RequestedType));
        } else if (!emerging->GetPartnerEndpoint()) {
            // Unpinned, the carrier would take datagrams from anyone who reaches its port.
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"UdpCarrierProducer[%1%]::HandleHolePunchingResult(): no partner endpoint for "
                                  L"the %2% carrier") %
                       (session ? session->GetInstanceID() : 0) % rdhelper::CarrierTypeName(m_RequestedType));
        } else {
            carrier = CreateCarrier(connection, !flag);
        }
    }
    // Nothing else holds a connection that no carrier took.
    if (!carrier && emerging)
        emerging->CloseIfNoCarrier();
    DeliverCarrier(m_RequestedType, std::move(carrier), std::move(activator));
    NotifyFinished(m_RequestedType);
}

void UdpCarrierProducer::HandleAbort()
{
    DeliverCarrier(m_RequestedType, nullptr, NoOpCarrierActivator());
    NotifyFinished(m_RequestedType);
}

void UdpCarrierProducer::DoStop() { m_Frontend->Stop(); }

std::shared_ptr<Carrier> UdpCarrierProducer::CreateCarrier(const std::shared_ptr<IUdpConnectionSetup>& connection,
                                                           bool udpValue)
{
    const std::shared_ptr<IConnection> made = connection->GetConnection();
    if (!made)
        return nullptr;
    try {
        // The factory gives the connection its carrier.
        return CarrierFactory::CreateUdpCarrier(GetSession(), made, m_RequestedType, udpValue);
    } catch (const rdhelper::CException& e) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"UdpCarrierProducer::CreateCarrier(): no carrier for the new connection: %1%") %
                   rdhelper::Utf82WString(e.what()));
        return nullptr;
    }
}

} // namespace rdasiolib
