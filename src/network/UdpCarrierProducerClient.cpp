#include "network/UdpCarrierProducerClient.h"

#include "core/Logging.h"
#include "network/CClientBandwidthEstimator.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/UdpHolePuncher.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <utility>

namespace rdnetwork {

namespace {

std::shared_ptr<RDSessionInformation> InformationOf(const rdasiolib::RemoteSession* session)
{
    const std::shared_ptr<RDSessionInformationManager> manager = RDSessionInformationManager::GetInstance();
    if (!session || !manager)
        return nullptr;
    for (const std::shared_ptr<RDSessionInformation>& information : manager->GetSessions(-1))
        if (information->RemoteSession.lock().get() == session)
            return information;
    return nullptr;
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
    : UdpCarrierProducer(session, std::move(onProduced), std::move(onFinished), std::move(frontend), type,
                         EstimatorsFor(session), initiate)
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

std::shared_ptr<rdasiolib::Carrier> UdpCarrierProducerClient::CreateCarrier(
    const std::shared_ptr<rdasiolib::IUdpConnectionSetup>&, bool)
{
    const std::shared_ptr<rdasiolib::RemoteSession>& session = GetSession();
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"UdpCarrierProducerClient[%1%]: UDP path for carrier %2% found; no carrier is made over "
                          L"it, the connection is closed") %
               (session ? session->GetInstanceID() : 0) % rdhelper::CarrierTypeName(GetRequestedType()));
    return nullptr;
}

} // namespace rdnetwork
