#include "network/UdpToRouterConnector.h"

#include "core/CCommand.h"
#include "ipc/CStrand.h"
#include "transport/CUdpConnection.h"
#include "transport/IUdpSocket.h"
#include "transport/RemoteSession.h"

#include <utility>

namespace rdnetwork {

namespace {

// The link's records travel the session's router carrier.
constexpr uint32_t kRecordCarrier = uint32_t(rdhelper::CarrierType::Router);

std::shared_ptr<rdasiolib::IUdpConnectionSetup> NewRouterLinkConnection()
{
    std::shared_ptr<rdasiolib::CUdpConnection> connection = rdasiolib::CUdpConnection::CreatePlc();
    // The router numbers, acknowledges and resends the link's datagrams, as this side must.
    connection->ActivateUdpTransmissionControl();
    return rdasiolib::MakeUdpConnectionSetup(std::move(connection));
}

} // namespace

UdpToRouterConnector::UdpToRouterConnector(ConnectionSource connections)
    : m_Connections(connections ? std::move(connections) : ConnectionSource(&NewRouterLinkConnection))
{
}

// Left running, the link would hold its socket and keep sending until its establish time-out.
UdpToRouterConnector::~UdpToRouterConnector() { Stop(); }

void UdpToRouterConnector::Start(const std::shared_ptr<rdasiolib::RemoteSession>& session, bool initiator,
                                 ResultHandler onResult, AbortHandler onAbort)
{
    if (m_Machine)
        return;
    const std::weak_ptr<rdasiolib::RemoteSession> weakSession = session;
    m_Connection = std::make_shared<rdasiolib::EmergingUdpConnection>(
        m_Connections(), [weakSession](const rdhelper::CCommand& command) {
            if (const std::shared_ptr<rdasiolib::RemoteSession> routed = weakSession.lock())
                routed->SendCmd(command, nullptr, nullptr, kRecordCarrier);
        });
    m_Machine = UdpToRouterMachine::Create(
        m_Connection, initiator,
        [onResult = std::move(onResult)](rdasiolib::ConnectResult result, bool flag) {
            if (onResult)
                onResult(int(result), flag);
        },
        std::move(onAbort));
    m_Connection->GetStrand().Dispatch([machine = m_Machine] { machine->Start(); });
}

void UdpToRouterConnector::ProcessCommand(const rdhelper::CCommand& command)
{
    if (!m_Machine)
        return;
    m_Connection->GetStrand().Dispatch(
        [machine = m_Machine, copy = command] { machine->DispatchCmd(copy, rdasiolib::IUdpSocket::Endpoint()); });
}

void UdpToRouterConnector::Stop()
{
    if (!m_Machine)
        return;
    // On the strand, where the machine's events run, rather than beside them.
    m_Connection->GetStrand().Dispatch([machine = m_Machine, connection = m_Connection] {
        machine->Stop();
        connection->CloseIfNoCarrier();
    });
}

} // namespace rdnetwork
