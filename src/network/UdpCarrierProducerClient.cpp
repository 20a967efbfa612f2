#include "network/UdpCarrierProducerClient.h"

#include "core/Logging.h"
#include "network/CClientBandwidthEstimator.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/UdpHolePuncher.h"
#include "network/UdpToRouterConnector.h"
#include "transport/CarrierActivators.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <utility>

namespace rdnetwork {

namespace {

std::shared_ptr<RDSessionInformation> InformationOf(const rdasiolib::RemoteSession* session)
{
    const std::shared_ptr<RDSessionInformationManager> manager = RDSessionInformationManager::GetInstance();
    return manager ? manager->FindSessionByRemoteSession(session) : nullptr;
}

// Names the carrier and its activator, so that a log shows how the session took its UDP path.
rdasiolib::CarrierProducer::ProducedCallback Logged(rdasiolib::CarrierProducer::ProducedCallback onProduced,
                                                    uint64_t sessionId)
{
    return [onProduced = std::move(onProduced), sessionId](const rdasiolib::CarrierProducer::ProductionResult& made) {
        if (made.carrier)
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"UdpCarrierProducerClient[%1%]: %2% carrier made, activator %3%") % sessionId %
                       rdhelper::CarrierTypeName(made.type) % UdpCarrierProducerClient::ActivatorName(made.activator));
        if (onProduced)
            onProduced(made);
    };
}

rdasiolib::Carrier::EstimatorFactory EstimatorsFor(const std::shared_ptr<rdasiolib::RemoteSession>& session)
{
    return [information = InformationOf(session.get())](const std::shared_ptr<rdasiolib::Carrier>& carrier,
                                                        uint16_t packetSize, uint16_t packetOverhead)
               -> std::unique_ptr<rdhelper::CBandwidthEstimator> {
        return CreateClientBandwidthEstimator(carrier, packetSize, packetOverhead, information);
    };
}

} // namespace

UdpCarrierProducerClient::UdpCarrierProducerClient(std::shared_ptr<rdasiolib::RemoteSession> session, bool initiate,
                                                   ProducedCallback onProduced, FinishedCallback onFinished,
                                                   std::shared_ptr<rdasiolib::UdpConnectionCreatorFrontend> frontend,
                                                   rdhelper::CarrierType type)
    : UdpCarrierProducer(session, Logged(std::move(onProduced), session ? session->GetInstanceID() : 0),
                         std::move(onFinished), std::move(frontend), type, EstimatorsFor(session), initiate)
{
}

UdpCarrierProducerClient::~UdpCarrierProducerClient() = default;

std::shared_ptr<UdpCarrierProducerClient> UdpCarrierProducerClient::CreateHolePunchingProducer(
    std::shared_ptr<rdasiolib::RemoteSession> session, bool initiate, ProducedCallback onProduced,
    FinishedCallback onFinished)
{
    auto producer = std::make_shared<UdpCarrierProducerClient>(std::move(session), initiate, std::move(onProduced),
                                                               std::move(onFinished), std::make_shared<UdpHolePuncher>(),
                                                               rdhelper::CarrierType::UdpToPartner);
    producer->Start();
    return producer;
}

std::shared_ptr<UdpCarrierProducerClient> UdpCarrierProducerClient::CreateUdpToRouterProducer(
    std::shared_ptr<rdasiolib::RemoteSession> session, bool initiate, ProducedCallback onProduced,
    FinishedCallback onFinished)
{
    auto producer = std::make_shared<UdpCarrierProducerClient>(std::move(session), initiate, std::move(onProduced),
                                                               std::move(onFinished),
                                                               std::make_shared<UdpToRouterConnector>(),
                                                               rdhelper::CarrierType::UdpToRouter);
    producer->Start();
    return producer;
}

std::shared_ptr<rdasiolib::Carrier> UdpCarrierProducerClient::CreateCarrier(
    const std::shared_ptr<rdasiolib::IUdpConnectionSetup>& connection, bool udpValue)
{
    std::shared_ptr<rdasiolib::Carrier> carrier = UdpCarrierProducer::CreateCarrier(connection, udpValue);
    if (carrier)
        if (const std::shared_ptr<rdasiolib::IConnection> reading = connection->GetConnection())
            reading->StartReading();
    return carrier;
}

const char* UdpCarrierProducerClient::ActivatorName(const rdasiolib::CarrierActivator& activator)
{
    // The derived kinds first: each is also a default activator.
    if (activator.target<rdasiolib::SupportiveCarrierActivator>())
        return "Supportive";
    if (activator.target<rdasiolib::RequestSwitchCarrierActivator>())
        return "RequestSwitch";
    if (activator.target<rdasiolib::LegacyClientUdpCarrierActivator>())
        return "LegacyClientUdp";
    if (activator.target<rdasiolib::DefaultCarrierActivator>())
        return "Default";
    return "NoOp";
}

} // namespace rdnetwork
