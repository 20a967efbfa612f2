// The tunnel's two ends against each other over loopback: the outgoing connection of an
// outgoing session, the server's connections made for every accepted socket, in normal and fast
// mode, straight and through tinyproxy.
#include "transport/CHttpConnection.h"
#include "transport/CHttpConnectionOutgoing.h"

#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "support/ConnectResults.h"
#include "support/Eventually.h"
#include "support/HttpRequestRun.h"
#include "support/RawLoopback.h"
#include "support/FakeCarrier.h"
#include "support/FakeHttpCarrier.h"
#include "support/TcpConnectionFixture.h"
#include "support/Tinyproxy.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace rdasiolib;

namespace {

// Accepts on 127.0.0.1 and makes every socket a tunnel server connection.
class TunnelListener {
public:
    // Starts the accept loop at once, so a listener is ready for clients when its constructor
    // returns. Each accepted socket becomes a server connection that the list keeps alive until
    // the destructor closes it.
    TunnelListener()
    {
        m_Thread = std::thread([this] {
            for (;;) {
                rdtest::RawSocket accepted;
                try {
                    accepted = m_Listener.Accept();
                } catch (const std::exception&) {
                    // An accept that fails because the destructor shut the listener down ends the
                    // thread; a failure at another time is tried again.
                    if (m_Stopping)
                        return;
                    continue;
                }
                if (m_Stopping || accepted.Get() < 0)
                    return;
                auto connection = std::make_shared<CHttpConnection>(RemoteSessionHandlerFactories{});
                const int fd = accepted.Get();
                // The connection gets a duplicate of the descriptor because accepted still holds
                // the original. Closing one leaves the other open.
                connection->GetSocket().socket.assign(boost::asio::ip::tcp::v4(), ::dup(fd));
                connection->HandleAccept();
                std::lock_guard held(m_Lock);
                m_Connections.push_back(connection);
            }
        });
    }
    ~TunnelListener()
    {
        // The flag goes up before the shutdown wakes the blocked accept, so the loop finds it set
        // whether Accept throws or returns. Joining before the list is walked means that no
        // connection can be added once the closing has begun.
        m_Stopping = true;
        ::shutdown(m_Listener.Get(), SHUT_RDWR);
        m_Thread.join();
        std::lock_guard held(m_Lock);
        for (const auto& connection : m_Connections) {
            connection->Close(false);
            // Work already queued on the connection's strand is let through before the list drops
            // its reference.
            rdtest::DrainStrand(*connection);
        }
    }
    uint16_t Port() const { return m_Listener.Port(); }

private:
    rdtest::RawListener m_Listener;
    std::atomic<bool> m_Stopping{false};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::vector<std::shared_ptr<CHttpConnection>> m_Connections;
};

// The client's end: an outgoing session whose HTTP carrier records what arrives.
struct LoopbackTunnelClient {
    // Members are initialised in the order they are declared, and the carrier's initialiser uses
    // session, so session has to stay above carrier.
    std::shared_ptr<rdtest::FakeRemoteSession> session = std::make_shared<rdtest::FakeRemoteSession>(
        RemoteSession::Dir_Outgoing, RemoteSession::SessionType_KeepAliveConnection);
    std::shared_ptr<rdtest::FakeHttpCarrier> carrier = std::make_shared<rdtest::FakeHttpCarrier>(session, 2);
    std::shared_ptr<CHttpConnectionOutgoing> connection;
    rdtest::ConnectResults results;

    explicit LoopbackTunnelClient(bool fast) : connection(std::make_shared<CHttpConnectionOutgoing>(fast))
    {
        // The three objects are wired by hand: the session learns its carrier, the connection is
        // given the carrier through setRemoteSession, and the carrier takes the connection into
        // its container.
        session->m_Carrier = carrier;
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetSizeByType());
    }
    ~LoopbackTunnelClient()
    {
        // Close first, then drain the strand, then empty the container, so that the handlers of
        // the close run while the carrier still has the connection.
        connection->Close(false);
        rdtest::DrainStrand(*connection);
        carrier->GetConnectionContainer().Clear();
    }
    std::optional<ConnectResult> Connect(const std::string& host, const std::optional<rdhelper::ProxyOptions>& proxy)
    {
        connection->Connect(host, 80, proxy, results.Handler(), IConnection::ConnectTimeoutSeconds);
        return results.Wait();
    }
};

// Makes test bytes whose order can be checked. Byte i is the low eight bits of (i * 131 + seed) >>
// 3, so seed 1 starts 0, 16, 32, 49. The sequence repeats after 2048 bytes; the 100000-byte pieces
// used below are no multiple of that, so two swapped pieces would show.
std::string Pattern(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
    return bytes;
}

// Both ways through a connected tunnel: the client's sends reach the server's carrier whole and
// in order, the server's queued bytes reach the client's carrier.
void CarryBothWays(LoopbackTunnelClient& client, rdtest::FakeHttpCarrier& server, std::size_t size)
{
    // Reading starts before the server has queued anything, so the downstream bytes find the
    // client listening.
    client.connection->StartReading();
    const std::string up = Pattern(size, 1);
    rdtest::HandlerResults sent;
    for (std::size_t at = 0; at < up.size(); at += 100000)
        client.connection->SendData(rdtest::Bytes(up.substr(at, 100000)), {sent.Handler()});
    // Rounds up to the number of sends made above: 300000 bytes give 3 pieces and 50000 bytes give
    // 1. Each piece has its own handler call to wait for.
    const std::size_t pieces = (up.size() + 99999) / 100000;
    ASSERT_TRUE(sent.WaitFor(pieces));
    // A default error code means success, so this asks for exactly one success per piece.
    EXPECT_EQ(sent.Results(), std::vector<boost::system::error_code>(pieces));
    ASSERT_TRUE(server.WaitForReceived(up.size()));
    // The comparison sits inside EXPECT_TRUE so that a failure reports a byte count instead of
    // printing the payload.
    EXPECT_TRUE(server.Received() == up) << "the server's carrier got " << server.Received().size() << " bytes";

    const std::string down = Pattern(size / 2, 2);
    server.Queue(down);
    ASSERT_TRUE(client.carrier->WaitForReceived(down.size()));
    EXPECT_TRUE(client.carrier->Received() == down) << "the client's carrier got " << client.carrier->Received().size();
}

} // namespace

TEST(HttpTunnelLoopbackTest, ClientAndServerCarryBytesBothWaysInBothModes)
{
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "normal");
        // Declared before the listener and therefore destroyed after it, so the registry still
        // exists while the server connections are being closed. The inner block ends the client
        // earlier still, before the I/O service is left to settle.
        rdtest::HttpSessionRegistry sessions;
        TunnelListener listener;
        {
            LoopbackTunnelClient client(fast);
            ASSERT_EQ(client.Connect("127.0.0.1:" + std::to_string(listener.Port()), std::nullopt),
                      ConnectResult_Connected);
            EXPECT_EQ(client.connection->IsHttpFastHandshakeSucceeded(), fast);
            ASSERT_EQ(sessions.Count(), 1u);
            const auto server = sessions.Last();
            EXPECT_EQ(client.connection->GetSessionID(), server->GetCurrentSessionID());
            EXPECT_EQ(server->m_Carrier->GetHttpFastState(), fast ? HttpCarrier::HttpFast_On : HttpCarrier::HttpFast_Off);
            CarryBothWays(client, *server->m_Carrier, 300000);
        }
        rdtest::SettleIOService();
    }
}

TEST(HttpTunnelLoopbackTest, FastModeCarries600000BytesInTwoStreamingPosts)
{
    rdtest::HttpSessionRegistry sessions;
    TunnelListener listener;
    {
        LoopbackTunnelClient client(true);
        ASSERT_EQ(client.Connect("127.0.0.1:" + std::to_string(listener.Port()), std::nullopt), ConnectResult_Connected);
        // Taken after the connect, so that the difference below counts just the POSTs that carried
        // the payload and none that set up the tunnel.
        const uint32_t postsBefore = client.carrier->GetLastPOSTPacketNumber();
        const std::string bytes = Pattern(600000, 3);
        rdtest::HandlerResults sent;
        client.connection->SendData(rdtest::Bytes(bytes), {sent.Handler()});
        ASSERT_TRUE(sent.WaitFor(1));
        const auto server = sessions.Last();
        ASSERT_TRUE(server->m_Carrier->WaitForReceived(bytes.size()));
        EXPECT_TRUE(server->m_Carrier->Received() == bytes);
        EXPECT_EQ(client.carrier->GetLastPOSTPacketNumber() - postsBefore, 2u);
        // Both ends must agree on the absolute packet number too, not merely on how far it moved.
        EXPECT_EQ(server->m_Carrier->GetLastPOSTPacketNumber(), client.carrier->GetLastPOSTPacketNumber());
    }
    rdtest::SettleIOService();
}

// Sends after the upload has run dry resume it; buffers of any size, smaller and larger than what
// the HTTP client takes at a time, arrive whole and in order.
TEST(HttpTunnelLoopbackTest, FastModeResumesAPausedUploadForLaterBuffers)
{
    rdtest::HttpSessionRegistry sessions;
    TunnelListener listener;
    {
        LoopbackTunnelClient client(true);
        ASSERT_EQ(client.Connect("127.0.0.1:" + std::to_string(listener.Port()), std::nullopt), ConnectResult_Connected);
        const std::string bytes = Pattern(CHttpConnection::kHttpFastContentLength, 5);
        const auto server = sessions.Last();
        rdtest::HandlerResults sent;
        std::size_t offset = 0;
        // The sizes add up to 500000, with offsets of 1000, 71000, 71001, 321001, 321001, 321004
        // and 500000. The empty buffer moves no bytes but its handler must still be called, which
        // is why seven results are awaited.
        for (const std::size_t size : {1000u, 70000u, 1u, 250000u, 0u, 3u, 178996u}) {
            client.connection->SendData(rdtest::Bytes(bytes.substr(offset, size)), {sent.Handler()});
            offset += size;
            // Once the far end has the first buffer, the upload has asked for more and paused.
            if (offset == 1000) {
                ASSERT_TRUE(server->m_Carrier->WaitForReceived(offset));
            }
        }
        ASSERT_TRUE(sent.WaitFor(7));
        EXPECT_EQ(sent.Results(), std::vector<boost::system::error_code>(7));
        ASSERT_TRUE(server->m_Carrier->WaitForReceived(bytes.size()));
        EXPECT_TRUE(server->m_Carrier->Received() == bytes);
    }
    rdtest::SettleIOService();
}

TEST(HttpTunnelLoopbackTest, NormalModeThroughTinyproxy)
{
    rdtest::Tinyproxy tinyproxy;
    // Start returns a reason when the proxy cannot be used on this machine; the test is then
    // skipped, not failed.
    if (const std::string why = tinyproxy.Start({}); !why.empty())
        GTEST_SKIP() << why;
    rdtest::HttpSessionRegistry sessions;
    TunnelListener listener;
    {
        LoopbackTunnelClient client(false);
        ASSERT_EQ(client.Connect("127.0.0.1:" + std::to_string(listener.Port()),
                                 rdhelper::ProxyOptions(L"127.0.0.1", tinyproxy.Port(), std::nullopt, std::nullopt)),
                  ConnectResult_Connected)
            << tinyproxy.Log();
        ASSERT_EQ(sessions.Count(), 1u);
        CarryBothWays(client, *sessions.Last()->m_Carrier, 50000);
        // The listener is on the same host and could be reached directly, so a client that ignored
        // the proxy would pass the checks above. The proxy's own log rules that out.
        EXPECT_NE(tinyproxy.Log().find("/dout.aspx?s="), std::string::npos) << "the POSTs went through the proxy";
    }
    rdtest::SettleIOService();
}
