// The real UDP socket on loopback: how it starts, how it ends, and one datagram of a PLC buffer
// crossing 127.0.0.1 whole, header fields and content, into an empty receive buffer.
#include "transport/NativeUdpSocket.h"

#include "core/CCommand.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScriptedUdpPeer.h"
#include "support/UdpDatagramBytes.h"
#include "transport/CmdSpecificBehavior.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpCmdBufferPlc.h"
#include "transport/UdpStatistics.h"
#include "transport/UdpSocketHolder.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using boost::asio::ip::udp;
using rdasiolib::NativeUdpSocket;
using rdasiolib::UdpCmdBufferPlc;

struct SocketCompletion {
    std::optional<boost::system::error_code> error;
    std::size_t transferred = 0;
    rdasiolib::IUdpSocket::CompletionHandler Handler()
    {
        return [this](const boost::system::error_code& e, std::size_t n) {
            error = e;
            transferred = n;
        };
    }
};

// Runs the service until the completions are in, for a generous bound.
void RunSocketUntil(boost::asio::io_context& service, const std::vector<SocketCompletion*>& completions)
{
    const auto done = [&] {
        for (const SocketCompletion* c : completions)
            if (!c->error)
                return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        service.restart();
        service.run_for(std::chrono::milliseconds(100));
    }
}

TEST(NativeUdpSocket, StartsBoundToASystemPortWithItsBuffersAndTheDefaultRemote)
{
    boost::asio::io_context service;
    NativeUdpSocket socket(service);
    EXPECT_TRUE(socket.IsOpen());
    boost::system::error_code error;
    const udp::endpoint local = socket.GetLocalEndpoint(error);
    EXPECT_FALSE(error);
    EXPECT_EQ(local.address(), boost::asio::ip::address_v4::any());
    EXPECT_NE(local.port(), 0);
    EXPECT_EQ(socket.GetRemoteEndpoint(), udp::endpoint(boost::asio::ip::address_v4::any(), 5938));

    // Linux reads back twice the size asked for (its bookkeeping share); some kernels give the
    // size itself.
    boost::asio::socket_base::receive_buffer_size receive;
    boost::asio::socket_base::send_buffer_size send;
    socket.GetSocket().socket.get_option(receive);
    socket.GetSocket().socket.get_option(send);
    for (const int size : {receive.value(), send.value()})
        EXPECT_TRUE(size == NativeUdpSocket::kSocketBufferSize || size == 2 * NativeUdpSocket::kSocketBufferSize) << size;
}

TEST(NativeUdpSocket, AfterShutdownItIsClosedQuietlyAndEveryOperationGivesBadDescriptor)
{
    rdtest::LogCapture log;
    boost::asio::io_context service;
    NativeUdpSocket socket(service);
    socket.Shutdown(5);
    socket.Shutdown(5);
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "NativeUdpSocket"), 0);

    boost::system::error_code error;
    EXPECT_EQ(socket.GetLocalEndpoint(error), udp::endpoint());
    EXPECT_EQ(error, boost::asio::error::bad_descriptor);

    SocketCompletion sent;
    SocketCompletion received;
    socket.AsyncSendTo(std::make_shared<UdpCmdBufferPlc>(rdhelper::CCommand(1)), sent.Handler());
    socket.AsyncReceiveFrom(std::make_shared<UdpCmdBufferPlc>(), received.Handler());
    RunSocketUntil(service, {&sent, &received});
    EXPECT_EQ(sent.error, boost::asio::error::bad_descriptor);
    EXPECT_EQ(received.error, boost::asio::error::bad_descriptor);
}

TEST(NativeUdpSocket, ConnectReopensAClosedSocket)
{
    boost::asio::io_context service;
    NativeUdpSocket socket(service);
    socket.Shutdown(1);
    socket.Connect(udp::endpoint(boost::asio::ip::address_v4::loopback(), 9));
    EXPECT_TRUE(socket.IsOpen());
}

TEST(NativeUdpSocket, ADatagramCrossesLoopbackWhole)
{
    boost::asio::io_context service;
    NativeUdpSocket sender(service);
    NativeUdpSocket receiver(service);
    boost::system::error_code error;
    const uint16_t receiverPort = receiver.GetLocalEndpoint(error).port();
    sender.GetRemoteEndpoint() = udp::endpoint(boost::asio::ip::address_v4::loopback(), receiverPort);

    std::vector<uint8_t> payload(1003);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    auto sent = std::make_shared<UdpCmdBufferPlc>(rdhelper::CCommand(42, payload.data(), 1003));
    sent->SetPacketNumber({77, false});
    sent->SetAckNumber({76, false});
    sent->SetTag(0x4321);
    auto received = std::make_shared<UdpCmdBufferPlc>();

    SocketCompletion receive;
    SocketCompletion send;
    receiver.AsyncReceiveFrom(received, receive.Handler());
    sender.AsyncSendTo(sent, send.Handler());
    RunSocketUntil(service, {&send, &receive});
    ASSERT_EQ(send.error, boost::system::error_code());
    ASSERT_EQ(receive.error, boost::system::error_code());
    EXPECT_EQ(send.transferred, 11u + 1008u);
    EXPECT_EQ(receive.transferred, 11u + 1008u);
    received->Commit(receive.transferred);

    EXPECT_EQ(rdtest::WireBytes(*received), rdtest::WireBytes(*sent));
    EXPECT_EQ(received->GetPacketNumber().number, 77u);
    EXPECT_TRUE(received->CheckTag(0x4321));
    EXPECT_EQ(received->GetCCmdType(), 42);
    EXPECT_EQ(receiver.GetSenderEndpoint().port(), sender.GetLocalEndpoint(error).port());
}

// A batch leaves in order with a result for every buffer, the receiver takes what waits without
// a completion, and a closed socket's batch fails buffer by buffer.
TEST(NativeUdpSocket, ABatchCrossesInOrderAndWaitingDatagramsAreTakenAtOnce)
{
    boost::asio::io_context service;
    NativeUdpSocket sender(service);
    NativeUdpSocket receiver(service);
    boost::system::error_code error;
    sender.GetRemoteEndpoint() = udp::endpoint(boost::asio::ip::address_v4::loopback(), receiver.GetLocalEndpoint(error).port());

    std::vector<std::shared_ptr<rdasiolib::IUdpCmdBuffer>> batch;
    for (uint8_t i = 0; i < 100; ++i) {
        const std::vector<uint8_t> payload(std::size_t(i) * 10, i);
        batch.push_back(std::make_shared<UdpCmdBufferPlc>(rdhelper::CCommand(i, payload.data(), uint32_t(payload.size()))));
    }
    rdasiolib::IUdpSocket::SendResults results(batch.size());
    std::size_t reported = 0;
    const auto collect = [&](std::size_t first, const rdasiolib::IUdpSocket::SendResults& run) {
        for (std::size_t i = 0; i < run.size(); ++i)
            results[first + i] = run[i];
        reported += run.size();
    };
    sender.AsyncSendBatch(batch, collect);
    EXPECT_EQ(reported, 0u) << "never within the call";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reported < batch.size() && std::chrono::steady_clock::now() < deadline) {
        service.restart();
        service.run_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(reported, batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_FALSE(results[i].first) << i;
        EXPECT_EQ(results[i].second, batch[i]->Size()) << i;
    }

    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto received = std::make_shared<UdpCmdBufferPlc>();
        udp::endpoint from;
        const std::size_t size = receiver.TryReceiveFrom(received, from, error);
        ASSERT_FALSE(error) << i;
        received->Commit(size);
        EXPECT_EQ(rdtest::WireBytes(*received), rdtest::WireBytes(*batch[i])) << i;
        EXPECT_EQ(from.port(), sender.GetLocalEndpoint(error).port());
    }
    udp::endpoint from;
    receiver.TryReceiveFrom(std::make_shared<UdpCmdBufferPlc>(), from, error);
    EXPECT_EQ(error, boost::asio::error::would_block);

    sender.Shutdown(1);
    reported = 0;
    sender.AsyncSendBatch({batch[0], batch[1]}, collect);
    while (reported < 2 && std::chrono::steady_clock::now() < deadline) {
        service.restart();
        service.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(results[0].first, boost::asio::error::bad_descriptor);
    EXPECT_EQ(results[1].first, boost::asio::error::bad_descriptor);
}

TEST(NativeUdpSocket, HandMadeDatagramsOfAScriptedPeerArriveAsTheyWereMade)
{
    using rdtest::ScriptedUdpPeer;
    boost::asio::io_context service;
    NativeUdpSocket socket(service);
    rdasiolib::UdpStatistics statistics(rdasiolib::UdpStatistics::kConnectionInterval);
    const auto factory = std::make_shared<rdasiolib::UdpCmdBufferFactoryPlc>(statistics);
    boost::system::error_code error;
    const uint16_t port = socket.GetLocalEndpoint(error).port();
    ScriptedUdpPeer peer;

    // Each datagram of the peer, as the connection reads it.
    const auto receive = [&](const rdtest::DatagramBytes& datagram) {
        peer.SendTo(port, datagram);
        auto buffer = factory->GetReceiveBuffer();
        SocketCompletion done;
        socket.AsyncReceiveFrom(buffer, done.Handler());
        RunSocketUntil(service, {&done});
        EXPECT_EQ(done.error, boost::system::error_code());
        EXPECT_EQ(done.transferred, datagram.size());
        buffer->Commit(done.transferred);
        return buffer;
    };

    const auto shortHeader = receive(rdtest::DatagramBytes(10, 0xFF));
    EXPECT_EQ(shortHeader->GetConstStreamBuffer().Size(), 0u);
    EXPECT_EQ(shortHeader->GetCCmdType(), 0);

    const auto wrongTag = receive(ScriptedUdpPeer::Plc({.packetNumber = 1, .tag = 0x0BAD}, ScriptedUdpPeer::Frame(1, {})));
    EXPECT_FALSE(wrongTag->CheckTag(0x600D));

    const auto farAhead = receive(ScriptedUdpPeer::Plc({.packetNumber = 0x80000005u, .ackNumber = 0xFFFFFFFFu, .tag = 0x600D, .flags = 11},
                                                       ScriptedUdpPeer::AckPackets(4000000000u, 4000000001u)));
    EXPECT_EQ(farAhead->GetPacketNumber().number, 0x80000005u);
    EXPECT_EQ(farAhead->GetAckNumber().number, 0xFFFFFFFFu);
    EXPECT_TRUE(farAhead->IsSequenced());
    EXPECT_EQ(farAhead->GetCCmdType(), 111);

    const auto meeting = receive(ScriptedUdpPeer::Protected({.packetNumber = 2, .tag = 0x600D, .flags = 11}, 77,
                                                            ScriptedUdpPeer::Frame(rdhelper::CMD_MEETING_CONTROL, {1, 2})));
    EXPECT_EQ(meeting->GetCCmdType(), rdhelper::CMD_UDP_PROTECTEDCCOMMAND);
    rdasiolib::CSpecificBehaviorProtected behavior;
    EXPECT_EQ(behavior.GetLocalNumber(*meeting), (rdasiolib::UdpPacketNumber{77, false}));
    behavior.ExecuteCCmdSideEffects(*meeting);
    EXPECT_EQ(meeting->GetCCmdType(), rdhelper::CMD_MEETING_CONTROL);
    EXPECT_TRUE(meeting->IsProtected());

    const auto resend = receive(ScriptedUdpPeer::Plc({.tag = 0x600D}, ScriptedUdpPeer::ResendPackets(1, 0xFFFFFFFFu)));
    EXPECT_EQ(resend->GetCCmdType(), 110);
    EXPECT_EQ(resend->Size(), 11u + 5u + 12u);
}

} // namespace

// A pooled receive buffer that held a long datagram gets a short one: before the commit, the
// peeks see only the short datagram's bytes, and header bytes it did not reach read 0.
TEST(NativeUdpSocket, AShortDatagramInAPooledBufferShowsNothingOfTheOneBeforeIt)
{
    boost::asio::io_context service;
    NativeUdpSocket socket(service);
    rdasiolib::UdpStatistics statistics(rdasiolib::UdpStatistics::kConnectionInterval);
    boost::system::error_code error;
    const uint16_t port = socket.GetLocalEndpoint(error).port();
    rdtest::ScriptedUdpPeer peer;

    struct Case {
        std::shared_ptr<rdasiolib::UdpCmdBufferFactory> factory;
        std::size_t header;
    };
    for (const Case& c : {Case{std::make_shared<rdasiolib::UdpCmdBufferFactoryPlc>(statistics), 11},
                          Case{std::make_shared<rdasiolib::UdpCmdBufferFactoryLegacy>(statistics), 3}}) {
        const auto receive = [&](const rdtest::DatagramBytes& datagram) {
            peer.SendTo(port, datagram);
            auto buffer = c.factory->GetReceiveBuffer();
            SocketCompletion done;
            socket.AsyncReceiveFrom(buffer, done.Handler());
            RunSocketUntil(service, {&done});
            EXPECT_EQ(done.transferred, datagram.size());
            return buffer;
        };
        // A whole command, header fields all set, committed and given back to the pool.
        rdtest::DatagramBytes full(c.header, 0xEE);
        const rdtest::DatagramBytes frame = rdtest::ScriptedUdpPeer::Frame(0x6F, rdtest::DatagramBytes(40, 0xAB));
        full.insert(full.end(), frame.begin(), frame.end());
        {
            const auto first = receive(full);
            EXPECT_EQ(first->PeekCCmdType(), 0x6F) << c.header;
            first->Commit(full.size());
        }

        // Three content bytes: too few for a command header.
        rdtest::DatagramBytes three(c.header, 0x11);
        three.insert(three.end(), {0x17, 0x24, 0x6F});
        {
            rdtest::LogCapture log;
            const auto buffer = receive(three);
            EXPECT_EQ(buffer->PeekCCmdType(), 0) << c.header;
            EXPECT_EQ(buffer->PeekCCmdBuffer(4), nullptr) << c.header;
            const uint8_t* peeked = buffer->PeekCCmdBuffer(3);
            ASSERT_NE(peeked, nullptr);
            EXPECT_EQ(rdtest::DatagramBytes(peeked, peeked + 3), rdtest::DatagramBytes(three.end() - 3, three.end()));
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), "output sequence too short"), 2) << c.header;
        }

        // Shorter than the header: what it did not reach reads 0, and there is nothing to peek.
        const auto cut = receive(rdtest::DatagramBytes(c.header - 1, 0x22));
        EXPECT_EQ(cut->PeekCCmdBuffer(1), nullptr) << c.header;
        const rdtest::DatagramBytes wire = rdtest::WireBytes(*cut);
        rdtest::DatagramBytes expected(c.header - 1, 0x22);
        expected.push_back(0);
        EXPECT_EQ(rdtest::DatagramBytes(wire.begin(), wire.begin() + long(c.header)), expected) << c.header;
    }
}
