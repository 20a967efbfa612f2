// Installs, for the test's lifetime, the process's maker of outgoing remote sessions: each new
// connection gets a session of the asked type with a TCP or HTTP carrier over it, as the network side
// makes them, so that code which starts its own connections (master requests) runs over loopback.
#pragma once

#include "transport/HttpCarrier.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrier.h"

#include <memory>

namespace rdtest {

class OutgoingSessions {
public:
    OutgoingSessions()
    {
        rdasiolib::RemoteSession::SetCreator([](const std::shared_ptr<rdasiolib::IConnection>& connection,
                                                rdasiolib::RemoteSession::Direction direction,
                                                rdasiolib::RemoteSession::RemoteSessionType type,
                                                const rdasiolib::RemoteSessionHandlerFactories& factories)
                                                 -> std::shared_ptr<rdasiolib::RemoteSession> {
            if (direction != rdasiolib::RemoteSession::Dir_Outgoing)
                return nullptr;
            auto session = std::make_shared<rdasiolib::RemoteSession>(direction, factories);
            session->setSessionType(type);
            std::shared_ptr<rdasiolib::Carrier> carrier;
            if (connection->GetProtocol() == rdasiolib::IConnection::Http ||
                connection->GetProtocol() == rdasiolib::IConnection::HttpFast)
                carrier = std::make_shared<rdasiolib::HttpCarrier>(session, connection->GetConnectionId());
            else
                carrier = std::make_shared<rdasiolib::TcpCarrier>(session, session->GetStrand());
            session->AddCarrier(carrier);
            carrier->AddConnection(connection, session->GetReadBufferSize());
            return session;
        });
    }
    ~OutgoingSessions() { rdasiolib::RemoteSession::SetCreator(nullptr); }
    OutgoingSessions(const OutgoingSessions&) = delete;
    OutgoingSessions& operator=(const OutgoingSessions&) = delete;
};

} // namespace rdtest
