// The incoming HTTP tunnel as raw loopback clients see it: request texts, answers read head and
// body, and incoming tunnel connections made by the factory and accepted from raw peers, with
// the stand-in session registry. The connections close before the registry goes.
#pragma once

#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "support/FakeHttpCarrier.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CHttpConnection.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace rdtest::tunnel {

struct Answer {
    std::string head;
    std::string body;
    std::string Text() const { return head + body; }
};

// The head up to its empty line, then the announced body, or only `bodyLimit` bytes of it.
inline Answer ReadAnswer(const RawSocket& peer, std::size_t bodyLimit = std::string::npos)
{
    Answer answer;
    while (answer.head.size() < 4 || answer.head.compare(answer.head.size() - 4, 4, "\r\n\r\n") != 0) {
        const std::string byte = peer.Receive(1);
        if (byte.empty())
            return answer;
        answer.head += byte;
    }
    const std::size_t at = answer.head.find("Content-length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(answer.head.substr(at + 16));
    answer.body = peer.Receive(std::min(length, bodyLimit));
    return answer;
}

inline std::string Get(const std::string& path, const std::string& version = "1.1", const std::string& fields = "")
{
    return "GET " + path + " HTTP/" + version + "\r\nHost: router\r\n" + fields + "\r\n";
}

inline std::string Post(const std::string& path, const std::string& body, const std::string& fields = "")
{
    return "POST " + path + " HTTP/1.1\r\nHost: router\r\nContent-length: " + std::to_string(body.size()) + "\r\n" +
           fields + "\r\n" + body;
}

inline std::string In(uint32_t session, uint32_t packet, const std::string& more = "")
{
    return "/din.aspx?s=" + std::to_string(session) + more + "&client=Halvorn&p=" + std::to_string(packet);
}

inline std::string Out(uint32_t session, uint32_t packet, const std::string& more = "")
{
    return "/dout.aspx?s=" + std::to_string(session) + more + "&client=Halvorn&p=" + std::to_string(packet);
}

inline void ShrinkBuffers(int fd, int size = 16384)
{
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

struct Tunnel {
    HttpSessionRegistry registry;
    boost::asio::ip::tcp::acceptor acceptor{
        *rdhelper::CIOService::GetIOService(),
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
    std::vector<std::shared_ptr<rdasiolib::CHttpConnection>> connections;

    explicit Tunnel(rdasiolib::RemoteSession::RemoteSessionType type = rdasiolib::RemoteSession::SessionType_Unknown)
        : registry(type)
    {
    }
    ~Tunnel()
    {
        for (const auto& connection : connections) {
            connection->Close(false);
            DrainStrand(*connection);
        }
    }

    // With socket buffers of that size on both ends when one is given, so that a peer that does
    // not read fills them quickly.
    RawSocket Open(int bufferSize = 0)
    {
        auto connection = std::dynamic_pointer_cast<rdasiolib::CHttpConnection>(
            rdasiolib::IConnection::CreateConnection(rdasiolib::IConnection::Http, {}));
        EXPECT_TRUE(connection);
        RawSocket peer = RawSocket::Connect(acceptor.local_endpoint().port());
        acceptor.accept(connection->GetSocket().socket);
        if (bufferSize != 0) {
            ShrinkBuffers(peer.Get(), bufferSize);
            ShrinkBuffers(connection->GetSocket().socket.native_handle(), bufferSize);
        }
        connection->HandleAccept();
        connections.push_back(connection);
        return peer;
    }

    // A new session opened on the peer's connection; its answer has been read.
    std::shared_ptr<FakeHttpSession> OpenSession(const RawSocket& peer, bool fast = false)
    {
        peer.Send(Get(In(0, 10000001, std::string(fast ? "&m=fast" : "") + "&id=1234")));
        ReadAnswer(peer, fast ? 14 : std::string::npos);
        // The request's step ends after its answer went out.
        DrainStrand(*connections.back());
        return registry.Last();
    }
};

} // namespace rdtest::tunnel
