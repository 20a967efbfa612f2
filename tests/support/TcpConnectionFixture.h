// For tests of the TCP connections over real loopback sockets: a connection with a fake carrier
// and session, connected to a raw listener (outgoing) or accepted from a raw client (incoming),
// with the raw peer socket at the other end, and a recorder of completion-handler results.
#pragma once

#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "support/FakeCarrier.h"
#include "support/RawLoopback.h"
#include "support/StrandWork.h"
#include "transport/CTcpConnection.h"
#include "transport/CmdBufferImpl.h"
#include "transport/RemoteSession.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace rdtest {

// Collects what completion handlers are called with, in call order.
class HandlerResults {
public:
    rdasiolib::IConnection::CompletionHandler Handler()
    {
        return [this](const boost::system::error_code& error) {
            std::lock_guard held(m_Lock);
            m_Results.push_back(error);
            m_Changed.notify_all();
        };
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock held(m_Lock);
        return m_Changed.wait_for(held, std::chrono::seconds(20), [&] { return m_Results.size() >= count; });
    }
    std::vector<boost::system::error_code> Results()
    {
        std::lock_guard held(m_Lock);
        return m_Results;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<boost::system::error_code> m_Results;
};

// Connects to 127.0.0.1 at that port and waits for the result (failed when none came in time).
inline rdasiolib::ConnectResult ConnectToLoopback(rdasiolib::IConnection& connection, uint16_t port)
{
    auto result = std::make_shared<std::promise<rdasiolib::ConnectResult>>();
    connection.Connect("127.0.0.1", port, std::nullopt,
                       [result](rdasiolib::ConnectResult r) { result->set_value(r); },
                       rdasiolib::IConnection::ConnectTimeoutSeconds);
    auto future = result->get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return rdasiolib::ConnectResult_Failed;
    return future.get();
}

// Waits until everything queued on the connection's strand before this call has run.
inline void DrainStrand(rdasiolib::IConnection& connection)
{
    std::promise<void> done;
    connection.GetStrand().Post([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Ends a test's connection and then its session, letting the work of both run out.
inline void CloseAndEnd(rdasiolib::IConnection& connection, rdasiolib::RemoteSession& session)
{
    connection.Close(false);
    DrainStrand(connection);
    session.EndAllCarriers(true);
    SettleStrand(session.GetStrand());
}

inline std::shared_ptr<rdasiolib::ICmdBuffer> Bytes(const std::string& text)
{
    return rdasiolib::CmdBufferImpl::CopyOf(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// What the peer has received so far, without waiting.
inline std::string Pending(const RawSocket& socket)
{
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = recv(socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        bytes.append(buffer, size_t(n));
    return bytes;
}

// The peer has closed or half-closed its side (nothing more will come), without waiting.
inline bool PeerEnded(const RawSocket& socket)
{
    char byte;
    return recv(socket.Get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

struct TcpConnectionPair {
    std::shared_ptr<rdasiolib::CTcpConnection> connection;
    std::shared_ptr<FakeCarrier> carrier;
    RawSocket peer;

    // Closed before the test's clock goes, so that no timer of it outlives the test.
    ~TcpConnectionPair()
    {
        if (!connection)
            return;
        connection->Close(false);
        DrainStrand(*connection);
    }

    // Makes the connection and a carrier of a session of that direction and type, and attaches
    // the carrier unless told not to.
    void Attach(rdasiolib::RemoteSession::Direction direction, rdasiolib::RemoteSession::RemoteSessionType type,
                bool withCarrier = true)
    {
        connection = std::make_shared<rdasiolib::CTcpConnection>(rdasiolib::IConnection::PortIndex5938,
                                                                  rdasiolib::IConnection::Tcp);
        carrier = FakeCarrier::Make(direction, type);
        if (!withCarrier)
            return;
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, 8192);
    }

    // Connects to a raw listener and accepts the peer there; the result of the connect is returned.
    rdasiolib::ConnectResult ConnectOutgoing(const RawListener& listener)
    {
        const rdasiolib::ConnectResult outcome = ConnectToLoopback(*connection, listener.Port());
        if (outcome == rdasiolib::ConnectResult_Connected)
            peer = listener.Accept();
        return outcome;
    }

    // A raw client connects; the connection takes the accepted socket and starts reading.
    void AcceptIncoming()
    {
        boost::asio::ip::tcp::acceptor acceptor(
            *rdhelper::CIOService::GetIOService(),
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        peer = RawSocket::Connect(acceptor.local_endpoint().port());
        acceptor.accept(connection->GetSocket().socket);
        connection->HandleAccept();
    }
};

} // namespace rdtest
