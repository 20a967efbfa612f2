#include "transport/UdpConnectionCreatorBackend.h"

#include "transport/EmergingUdpConnection.h"
#include "transport/IConnection.h"
#include "transport/IUdpSocket.h"

#include <boost/asio/ip/bad_address_cast.hpp>

#include <stdexcept>
#include <utility>

namespace rdasiolib {

UdpConnectionCreatorBackend::UdpConnectionCreatorBackend(std::shared_ptr<EmergingUdpConnection> connection,
                                                         ResultCallback onResult, ClosedCallback onClosed,
                                                         bool initiator)
    : m_Connection(std::move(connection)), m_OnResult(std::move(onResult)), m_OnClosed(std::move(onClosed)),
      m_Initiator(initiator)
{
}

UdpConnectionCreatorBackend::~UdpConnectionCreatorBackend() = default;

std::shared_ptr<EmergingUdpConnection> UdpConnectionCreatorBackend::CompleteConnection()
{
    IUdpSocket* socket = m_Connection->GetSocket();
    if (!socket)
        throw std::logic_error("UDP connection without a socket");
    const IUdpSocket::Endpoint remote = socket->GetRemoteEndpoint();
    if (!remote.address().is_v4())
        throw boost::asio::ip::bad_address_cast();
    // No punch report ever named where the partner is: there is no path to pin.
    if (remote.address().is_unspecified() || remote.port() == 0)
        throw std::runtime_error("no remote endpoint was learnt");
    m_Connection->SetPartnerEndpoint({remote.address().to_v4().to_uint(), remote.port()});
    return m_Connection;
}

void UdpConnectionCreatorBackend::ReportResult(ConnectResult result, bool prepareSwitch)
{
    // Moved out first: the callback may end this creator's owner.
    if (ResultCallback callback = std::exchange(m_OnResult, nullptr))
        callback(result, prepareSwitch);
}

void UdpConnectionCreatorBackend::ReportClosed()
{
    if (ClosedCallback callback = std::exchange(m_OnClosed, nullptr))
        callback();
}

void UdpConnectionCreatorBackend::ReportFailure()
{
    ReportResult(ConnectResult_Failed, false);
    ReportClosed();
}

} // namespace rdasiolib
