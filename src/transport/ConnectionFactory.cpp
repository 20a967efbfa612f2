// IConnection::CreateConnection: the one place that picks a connection class for a protocol,
// creates the remote session it carries, attaches the session's carrier and registers it.
#include "transport/IConnection.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "transport/CHttpConnection.h"
#include "transport/CHttpConnectionOutgoing.h"
#include "transport/CTcpConnection.h"
#include "transport/ConnectionManager.h"
#include "transport/Port443Connection.h"

#include <boost/format.hpp>

namespace rdasiolib {

namespace {

std::shared_ptr<IConnection> UnknownProtocol(IConnection::ConnectionProtocol protocol)
{
    RD_LOG(rdhelper::LogLevel::Critical,
           boost::wformat(L"IConnection::CreateConnection(): Unknown protocol: %1%") % static_cast<uint32_t>(protocol));
    return nullptr;
}

} // namespace

// The new connection is shared with nobody yet, so the carrier is attached on this thread.
std::shared_ptr<IConnection> IConnection::CompleteConnection(const std::shared_ptr<IConnection>& connection,
                                                             const std::shared_ptr<RemoteSession>& session)
{
    if (session)
        connection->setRemoteSessionInternal(session->GetCarrierByIndex(1));
    ConnectionManager::AddConnection(connection);
    return connection;
}

std::shared_ptr<IConnection> IConnection::CreateConnection(ConnectionProtocol protocol,
                                                           RemoteSession::RemoteSessionType type,
                                                           const RemoteSessionHandlerFactories& factories)
{
    std::shared_ptr<IConnection> connection;
    switch (protocol) {
    case Tcp:
        connection = std::make_shared<CTcpConnection>(PortIndex5938, Tcp);
        break;
    case RouterMaster:
        connection = std::make_shared<CTcpConnection>(PortIndex5937, RouterMaster);
        break;
    case Port443:
        connection = std::make_shared<Port443Connection>();
        break;
    case Http:
    case HttpFast:
        connection = std::make_shared<CHttpConnectionOutgoing>(protocol == HttpFast);
        break;
    case FlashPolicy:
        throw rdhelper::CException("Flash Not implemented");
    case RouterMasterSsl:
        throw rdhelper::CException("SSL deactivated");
    default:
        return UnknownProtocol(protocol);
    }
    return CompleteConnection(connection, RemoteSession::CreateOutgoing(connection, type, factories));
}

std::shared_ptr<IConnection> IConnection::CreateConnection(ConnectionProtocol protocol,
                                                           const RemoteSessionHandlerFactories& factories)
{
    std::shared_ptr<IConnection> connection;
    switch (protocol) {
    case Tcp:
        connection = std::make_shared<CTcpConnection>(PortIndex5938, Tcp);
        break;
    case Port443:
        connection = std::make_shared<CTcpConnection>(PortIndex443, Port443);
        break;
    case RouterMaster:
        connection = std::make_shared<CTcpConnection>(PortIndex5937, RouterMaster);
        break;
    case Http: {
        // The tunnel connection makes its session itself once a request names one.
        std::shared_ptr<IConnection> tunnel = std::make_shared<CHttpConnection>(factories);
        return CompleteConnection(tunnel, nullptr);
    }
    case FlashPolicy:
        throw rdhelper::CException("Flash Not implemented");
    case RouterMasterSsl:
        throw rdhelper::CException("SSL not implemented");
    default:
        return UnknownProtocol(protocol);
    }
    return CompleteConnection(connection, RemoteSession::CreateIncoming(connection, factories));
}

} // namespace rdasiolib
