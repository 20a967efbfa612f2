#include "transport/CarrierFactory.h"

#include "core/CException.h"
#include "transport/CUdpConnection.h"
#include "transport/HttpCarrier.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrier.h"
#include "transport/UdpCarrier.h"

namespace rdasiolib {

namespace {

constexpr const char* kWrongConnectionType = "RemoteSession::CreateRemoteSession(): Wrong Type of ConnectionPtr";

} // namespace

std::shared_ptr<Carrier> CarrierFactory::CreateTcpCarrier(const std::shared_ptr<RemoteSession>& session)
{
    return std::make_shared<TcpCarrier>(session, session->GetStrand());
}

std::shared_ptr<Carrier> CarrierFactory::CreateHttpCarrier(const std::shared_ptr<RemoteSession>& session)
{
    // The HTTP carrier files its tunnel container as the base's container too: one object, two holders.
    return std::make_shared<HttpCarrier>(session, session->GetInstanceID());
}

std::shared_ptr<Carrier> CarrierFactory::CreateUdpCarrier(const std::shared_ptr<RemoteSession>& session,
                                                         const std::shared_ptr<IConnection>& connection,
                                                         rdhelper::CarrierType carrierType, bool deactivationFlag)
{
    if (carrierType == rdhelper::CarrierType::None)
        throw rdhelper::CException("CarrierFactory::CreateUdpCarrier: resulting carrier is ambiguous");
    const auto udp = std::dynamic_pointer_cast<CUdpConnection>(connection);
    if ((carrierType != rdhelper::CarrierType::UdpToPartner && carrierType != rdhelper::CarrierType::UdpToRouter) || !udp)
        throw rdhelper::CException("CarrierFactory::CreateUdpCarrier: incompatible connection");
    const auto carrier = std::make_shared<UdpCarrier>(session, session->GetStrand(), carrierType);
    carrier->AddConnection(connection, RemoteSession::kReadSizeDefault);
    carrier->SetCommandBufferFactory(udp->GetCommandBufferFactory());
    carrier->LinkHeartbeat();
    carrier->SetDeactivationValue(deactivationFlag ? 1 : 0);
    udp->setRemoteSession(carrier);
    udp->StartTransmissionControl();
    return carrier;
}

std::shared_ptr<Carrier> RemoteSession::CreateRemoteSession(const std::shared_ptr<IConnection>& connection,
                                                            const std::shared_ptr<RemoteSession>& session,
                                                            uint32_t readSize, rdhelper::CarrierType carrierType,
                                                            bool deactivationFlag)
{
    std::shared_ptr<Carrier> carrier;
    switch (connection->GetConnectionType()) {
    case IConnection::Type_Tcp:
    case IConnection::Type_Ssl:
        carrier = CarrierFactory::CreateTcpCarrier(session);
        break;
    case IConnection::Type_Http:
    case IConnection::Type_HttpOut:
        carrier = CarrierFactory::CreateHttpCarrier(session);
        break;
    case IConnection::Type_Udp:
        carrier = CarrierFactory::CreateUdpCarrier(session, connection, carrierType, deactivationFlag);
        break;
    default:
        throw rdhelper::CException(kWrongConnectionType);
    }
    // The UDP carrier already holds its connection.
    if (carrier->GetConnectionCount() == 0)
        carrier->AddConnection(connection, readSize);
    return carrier;
}

} // namespace rdasiolib
