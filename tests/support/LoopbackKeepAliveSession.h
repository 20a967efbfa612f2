// Outgoing keep-alive sessions and keep-alive clients that connect for real: each attempt makes a
// keep-alive remote session with the transport's keep-alive command handler, a TCP carrier and a
// TCP connection to the address and port, bound as the network side binds them. Meant for
// FakeRouter on 127.0.0.1.
// It holds what it made (as the connection manager would) until Close, which ends it all.
#pragma once

#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CKeepAliveClient.h"
#include "transport/CProcessCommandHandlerKeepAlive.h"
#include "transport/ConnectionTables.h"
#include "transport/CTcpConnection.h"
#include "transport/IConnection.h"
#include "transport/KeepAliveSessionOutgoing.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrier.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

// Makes keep-alive remote sessions that connect for real and holds them until Close, as the
// connection manager would. Shared by the test keep-alive sessions and clients.
class LoopbackKeepAliveConnections {
public:
    using SessionHandler = rdasiolib::KeepAliveSessionOutgoing::SessionHandler;

    std::size_t AttemptCount() const
    {
        std::lock_guard held(m_Lock);
        return m_Made.size();
    }
    std::shared_ptr<rdasiolib::RemoteSession> Session(std::size_t attempt) const
    {
        std::lock_guard held(m_Lock);
        return m_Made.at(attempt).session;
    }
    // Ends every connection and session it made; from the test thread.
    void Close()
    {
        std::vector<Made> made;
        {
            std::lock_guard held(m_Lock);
            made.swap(m_Made);
        }
        for (const Made& entry : made) {
            CloseAndEnd(*entry.connection, *entry.session);
        }
    }

    std::shared_ptr<rdasiolib::RemoteSession> Make(const std::string& address, uint16_t port,
                                                   SessionHandler connectSuccess, SessionHandler ended,
                                                   SessionHandler failure, SessionHandler reconnect,
                                                   SessionHandler channelInitialized)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [=](rdasiolib::RemoteSession& session) {
            return std::make_unique<rdasiolib::CProcessCommandHandlerKeepAlive>(session, connectSuccess, ended, failure,
                                                                                reconnect, channelInitialized);
        };
        factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
        Made made;
        made.session = std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing, factories);
        made.session->setSessionType(rdasiolib::RemoteSession::SessionType_MainKeepAliveConnection);
        auto carrier = std::make_shared<rdasiolib::TcpCarrier>(made.session, made.session->GetStrand());
        made.session->AddCarrier(carrier);
        made.connection = std::make_shared<rdasiolib::CTcpConnection>(rdasiolib::IConnection::PortIndex5938,
                                                                      rdasiolib::IConnection::Tcp);
        made.connection->setRemoteSession(carrier);
        carrier->AddConnection(made.connection, made.session->GetReadBufferSize());
        auto* handler = static_cast<rdasiolib::CProcessCommandHandlerKeepAlive*>(made.session->GetProcessCommandHandler());
        made.connection->Connect(
            address, port, std::nullopt,
            [session = made.session, handler](rdasiolib::ConnectResult result) {
                session->GetStrand().Dispatch([session, handler, result] { handler->HandleKeepAliveConnect(result, session); });
            },
            rdasiolib::IConnection::ConnectTimeoutSeconds);
        std::lock_guard held(m_Lock);
        m_Made.push_back(made);
        return made.session;
    }

private:
    struct Made {
        std::shared_ptr<rdasiolib::RemoteSession> session;
        std::shared_ptr<rdasiolib::CTcpConnection> connection;
    };

    mutable std::mutex m_Lock;
    std::vector<Made> m_Made;
};

// An outgoing keep-alive session (Base) whose connections are made for real and held until Close.
template <class Base>
class LoopbackConnecting : public Base {
public:
    using Base::Base;
    using SessionHandler = typename Base::SessionHandler;

    std::size_t AttemptCount() const { return m_Connections.AttemptCount(); }
    std::shared_ptr<rdasiolib::RemoteSession> Session(std::size_t attempt) const
    {
        return m_Connections.Session(attempt);
    }
    void Close() { m_Connections.Close(); }

protected:
    std::shared_ptr<rdasiolib::RemoteSession> CreateKeepAliveConnection(const std::string& address, uint16_t port,
                                                                       SessionHandler connectSuccess,
                                                                       SessionHandler ended, SessionHandler failure,
                                                                       SessionHandler reconnect,
                                                                       SessionHandler channelInitialized) override
    {
        return m_Connections.Make(address, port, connectSuccess, ended, failure, reconnect, channelInitialized);
    }

private:
    LoopbackKeepAliveConnections m_Connections;
};

class LoopbackKeepAliveSession : public LoopbackConnecting<rdasiolib::KeepAliveSessionOutgoing> {
public:
    explicit LoopbackKeepAliveSession(uint16_t port) : LoopbackConnecting(L"127.0.0.1", port) {}
};

// A keep-alive client that asks the master for its router as the product's client does; given a
// router port, it skips the master and connects straight to 127.0.0.1 on that port.
class LoopbackKeepAliveClient : public LoopbackConnecting<Rondelmark_ClientFunctions::CKeepAliveClient> {
public:
    LoopbackKeepAliveClient() = default;
    explicit LoopbackKeepAliveClient(uint16_t routerPort) : m_RouterPort(routerPort) {}

    void BeginConnect() override
    {
        if (m_RouterPort)
            ConnectToKeepAliveServer("127.0.0.1", *m_RouterPort);
        else
            CKeepAliveClient::BeginConnect();
    }

protected:
    ConnectionProtocol GetConnectionProtocol() override { return rdasiolib::ConnectionTables::Tcp; }

private:
    const std::optional<uint16_t> m_RouterPort;
};

// Steps of the tests that drive a real keep-alive session on the manual clock.
template <class Session>
void StopAndClose(Session& keepAlive)
{
    keepAlive.PostStop();
    SettleStrand(keepAlive.GetStrand());
    keepAlive.Close();
    SettleStrand(keepAlive.GetStrand());
}

// Moves the clock, runs what fell due and lets the session's strand finish with it.
template <class Session>
void PassOnClock(rdplatform::ScopedManualClock& clock, Session& keepAlive, uint64_t milliseconds)
{
    clock.Advance(milliseconds);
    RunDueTimers(*rdhelper::CIOService::GetIOService());
    SettleStrand(keepAlive.GetStrand());
}

// The state is set before the wait that follows it is armed: the strand settles after it holds.
template <class Session>
bool ReachesState(Session& keepAlive, rdasiolib::KeepAliveSessionState state)
{
    return SettledOnceTrue(keepAlive.GetStrand(), [&] { return keepAlive.GetState() == state; });
}

} // namespace rdtest
