#include "transport/CUdpConnection.h"

#include "core/BitScramble.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "ipc/CIOService.h"
#include "support/Eventually.h"
#include "support/FakeCarrier.h"
#include "support/LossyUdpSocket.h"
#include "support/StrandWork.h"
#include "support/UdpDatagramBytes.h"
#include "support/UdpPlcLoopback.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpReceivedFrame.h"
#include "transport/UdpSocketHolder.h"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using rdasiolib::CUdpConnection;
using rdasiolib::UdpStatistics;
using Endpoint = boost::asio::ip::udp::endpoint;

// A UDP carrier's receiving side for connection tests: control commands go back to the
// connection as the real carrier routes them; every other frame is kept.
class UdpRoutingCarrier : public rdtest::FakeCarrier {
public:
    using FakeCarrier::FakeCarrier;

    static std::shared_ptr<UdpRoutingCarrier> Make()
    {
        auto session = std::make_shared<rdtest::FakeRemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing,
                                                                   rdasiolib::RemoteSession::SessionType_RoutingSession);
        auto carrier = std::make_shared<UdpRoutingCarrier>(session, Type_Udp);
        session->m_Carrier = carrier;
        return carrier;
    }

    void ReceiveData(const std::shared_ptr<rdasiolib::ICmdBuffer>& bytes) override
    {
        const uint8_t* frame = bytes->Data();
        const auto size = uint32_t(bytes->Size());
        const uint16_t type = frame[2];
        if (type == rdhelper::CMD_UDP_ACKPACKETS || type == rdhelper::CMD_UDP_RESENDPACKETS) {
            rdhelper::CCommand command;
            uint8_t* payload = command.AssignUninitialised(type, size - rdhelper::CCommand::V1HeaderSize);
            rdhelper::BitDescrambleCopy(frame + rdhelper::CCommand::V1HeaderSize, payload,
                                        size - rdhelper::CCommand::V1HeaderSize);
            if (const auto connection = connectionLink.lock())
                connection->PostUdpControlCommand(command);
            return;
        }
        std::lock_guard held(m_FramesLock);
        m_Frames.emplace_back(frame, frame + size);
    }

    std::vector<std::vector<uint8_t>> Frames() const
    {
        std::lock_guard held(m_FramesLock);
        return m_Frames;
    }

    std::weak_ptr<CUdpConnection> connectionLink;

private:
    mutable std::mutex m_FramesLock;
    std::vector<std::vector<uint8_t>> m_Frames;
};

// One PLC connection on a lossy loopback socket, with its carrier.
struct UdpConnectionEnd {
    UdpConnectionEnd()
    {
        connection = CUdpConnection::CreatePlc([this](CUdpConnection&, rdhelper::CStrand& strand) {
            auto made = std::make_unique<rdtest::LossyUdpSocket>(strand.GetIOService());
            socket = made.get();
            return made;
        });
        connection->ActivateUdpTransmissionControl();
        carrier = UdpRoutingCarrier::Make();
        carrier->connectionLink = connection;
        connection->setRemoteSession(carrier);
    }
    ~UdpConnectionEnd()
    {
        connection->Close(false);
        rdtest::SettleStrand(connection->GetStrand());
    }

    // Sends to that port from now on and takes only what comes from it, with those tags.
    void Link(uint16_t port, uint16_t partnerTag)
    {
        rdtest::RunOnStrand(connection->GetStrand(), [&] {
            connection->GetUdpSocket().GetRemoteEndpoint() = {boost::asio::ip::address_v4::loopback(), port};
            connection->AdoptSocketEndpoint();
            connection->SetPartnerTag(partnerTag);
        });
        connection->StartTransmissionControl();
        connection->StartReading();
    }

    void Send(const rdhelper::CCommand& command, rdasiolib::IConnection::CompletionHandlers handlers = {})
    {
        connection->SendData(connection->GetCommandBufferFactory()->GetBufferForCommand(command), std::move(handlers));
    }

    int64_t Count(int counter) const { return connection->GetStatisticTotal(counter); }

    std::shared_ptr<CUdpConnection> connection;
    rdtest::LossyUdpSocket* socket = nullptr;
    std::shared_ptr<UdpRoutingCarrier> carrier;
};

void LinkUdpPair(UdpConnectionEnd& a, UdpConnectionEnd& b)
{
    a.Link(b.socket->GetLocalPort(), b.connection->GetLocalTag());
    b.Link(a.socket->GetLocalPort(), a.connection->GetLocalTag());
}

rdhelper::CCommand UdpRunCommand(const rdtest::UdpRunCommands& commands, uint32_t index)
{
    const std::vector<uint8_t> frame = commands.Frame(index);
    return rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, frame.data() + rdhelper::CCommand::V1HeaderSize,
                              uint32_t(frame.size() - rdhelper::CCommand::V1HeaderSize));
}

// How the run's commands arrived: each index once, each stream in order, every frame whole.
struct UdpArrival {
    uint32_t delivered = 0;
    uint32_t repeated = 0;
    uint32_t outOfOrder = 0;
    uint32_t changed = 0;
    bool operator==(const UdpArrival&) const = default;
};

UdpArrival CheckArrival(const rdtest::UdpRunCommands& commands, const std::vector<std::vector<uint8_t>>& frames)
{
    UdpArrival arrival;
    std::vector<bool> seen(commands.count, false);
    std::map<uint32_t, uint32_t> lastSequence;
    for (const auto& frame : frames) {
        const uint8_t* data = frame.data() + rdhelper::CCommand::V1HeaderSize;
        const uint32_t index = rdhelper::ReadLittleEndian<uint32_t>(data + 12);
        if (index >= commands.count || frame != commands.Frame(index)) {
            ++arrival.changed;
            continue;
        }
        if (seen[index]) {
            ++arrival.repeated;
            continue;
        }
        seen[index] = true;
        ++arrival.delivered;
        const uint32_t stream = rdhelper::ReadLittleEndian<uint32_t>(data + 8);
        const uint32_t sequence = rdhelper::ReadLittleEndian<uint32_t>(data + 4);
        if (sequence != lastSequence[stream] + 1)
            ++arrival.outOfOrder;
        lastSequence[stream] = sequence;
    }
    return arrival;
}

TEST(CUdpConnectionTest, TwoPlcConnectionsCarryEveryCommandOnceAndInOrderOverALossySocket)
{
    UdpConnectionEnd a, b;
    a.socket->SetImpairment({.seed = 7, .dropPercent = 5, .duplicatePercent = 2, .reorderWindow = 8, .reorderPercent = 5});
    b.socket->SetImpairment({.seed = 11, .dropPercent = 5, .duplicatePercent = 2, .reorderWindow = 8, .reorderPercent = 5});
    LinkUdpPair(a, b);

    const rdtest::UdpRunCommands commands(1000);
    for (uint32_t i = 0; i < commands.count; ++i)
        a.Send(UdpRunCommand(commands, i));

    EXPECT_TRUE(rdtest::Eventually([&] { return b.carrier->Frames().size() >= commands.count; },
                                   std::chrono::seconds(120)));
    rdtest::SettleStrand(b.connection->GetStrand());
    EXPECT_EQ(CheckArrival(commands, b.carrier->Frames()), (UdpArrival{commands.count, 0, 0, 0}));
    const auto impaired = a.socket->GetCounts();
    EXPECT_GT(impaired.dropped, 0u);
    EXPECT_GT(impaired.duplicated, 0u);
    EXPECT_GT(impaired.reordered, 0u);
    EXPECT_GT(b.Count(UdpStatistics::kDroppedPacket), 0) << "the duplicates were seen and dropped";
    EXPECT_FALSE(a.connection->IsClosing() || b.connection->IsClosing());
}

// Datagrams a bad partner or a stranger sends: each is dropped and counted, nothing reaches the
// carrier, and the connection goes on.
TEST(CUdpConnectionTest, ForeignWrongAndTruncatedDatagramsAreDroppedAndCounted)
{
    UdpConnectionEnd a, b;
    LinkUdpPair(a, b);
    const uint16_t tag = a.connection->GetLocalTag();
    auto datagram = [&](uint16_t withTag, uint16_t type) {
        const uint8_t payload[] = {1, 2, 3, 4};
        auto buffer = a.connection->GetCommandBufferFactory()->GetBufferForCommand(rdhelper::CCommand(type, payload, 4));
        buffer->SetTag(withTag);
        return rdtest::WireBytes(*buffer);
    };
    rdtest::DatagramBytes truncated = datagram(tag, 90);
    truncated.resize(truncated.size() - 2);
    rdtest::DatagramBytes overlong = datagram(tag, 90);
    overlong.push_back(0);
    rdtest::DatagramBytes badMagic = datagram(tag, 90);
    badMagic[badMagic.size() - 9] ^= 0xFF;  // the frame's first byte

    const Endpoint to{boost::asio::ip::address_v4::loopback(), b.socket->GetLocalPort()};
    auto fromPartner = [&](const rdtest::DatagramBytes& bytes) {
        rdtest::RunOnStrand(a.connection->GetStrand(),
                            [&] { a.socket->GetSocket().socket.send_to(boost::asio::buffer(bytes), to); });
    };
    boost::asio::ip::udp::socket stranger(*rdhelper::CIOService::GetIOService(), Endpoint(boost::asio::ip::udp::v4(), 0));

    fromPartner(datagram(uint16_t(tag + 1), 90));                       // wrong tag
    stranger.send_to(boost::asio::buffer(datagram(tag, 90)), to);      // right tag, other endpoint
    fromPartner(rdtest::DatagramBytes{0x17, 0x24});                     // shorter than the header
    fromPartner(truncated);
    fromPartner(overlong);
    fromPartner(badMagic);
    a.Send(rdhelper::CCommand(91));  // and a good one behind them

    EXPECT_TRUE(rdtest::Eventually([&] { return !b.carrier->Frames().empty(); }));
    rdtest::SettleStrand(b.connection->GetStrand());
    ASSERT_EQ(b.carrier->Frames().size(), 1u);
    EXPECT_EQ(b.carrier->Frames().front()[2], 91);
    EXPECT_EQ(b.Count(UdpStatistics::kWrongAddressee), 3);
    EXPECT_EQ(b.Count(UdpStatistics::kInvalidPacket), 3);
    EXPECT_FALSE(b.connection->IsClosing());
}

// The creators of a path receive its first datagrams themselves and hand them over.
TEST(CUdpConnectionTest, DatagramsHandedOverByTheCreatorEnterTheReceivePathBesideTheSocketsOwn)
{
    UdpConnectionEnd a, b;
    LinkUdpPair(a, b);
    const Endpoint partner{boost::asio::ip::address_v4::loopback(), a.socket->GetLocalPort()};
    auto handOver = [&](uint16_t type, const Endpoint& from) {
        auto sent = a.connection->GetCommandBufferFactory()->GetBufferForCommand(rdhelper::CCommand(type));
        sent->SetTag(a.connection->GetLocalTag());
        const rdtest::DatagramBytes bytes = rdtest::WireBytes(*sent);
        auto received = b.connection->GetCommandBufferFactory()->GetReceiveBuffer();
        std::size_t offset = 0;
        for (const auto& range : received->PrepareDatagram(65535)) {
            const std::size_t count = std::min(range.size, bytes.size() - offset);
            std::copy_n(bytes.data() + offset, count, range.data);
            offset += count;
        }
        b.connection->DeliverReceived(received, bytes.size(), from);
    };
    handOver(91, partner);
    handOver(92, {boost::asio::ip::address_v4::loopback(), uint16_t(partner.port() + 1)});
    handOver(93, partner);
    a.Send(rdhelper::CCommand(94));

    EXPECT_TRUE(rdtest::Eventually([&] { return b.carrier->Frames().size() >= 3; }));
    rdtest::SettleStrand(b.connection->GetStrand());
    std::vector<uint16_t> types;
    for (const auto& frame : b.carrier->Frames())
        types.push_back(frame[2]);
    EXPECT_EQ(types, (std::vector<uint16_t>{91, 93, 94}));
    EXPECT_EQ(b.Count(UdpStatistics::kWrongAddressee), 1);
}

// On the real socket, datagrams that wait when the connection starts reading are taken one after
// the other without waiting for each: all of them, in order, the foreign and the wrongly tagged
// ones dropped and counted on the way.
TEST(CUdpConnectionTest, DatagramsWaitingOnTheRealSocketAreTakenInOrderWithTheBadOnesCounted)
{
    struct NativeEnd {
        NativeEnd()
        {
            connection->ActivateUdpTransmissionControl();
            carrier->connectionLink = connection;
            connection->setRemoteSession(carrier);
        }
        ~NativeEnd()
        {
            connection->Close(false);
            rdtest::SettleStrand(connection->GetStrand());
        }
        uint16_t Port()
        {
            boost::system::error_code error;
            return connection->GetUdpSocket().GetLocalEndpoint(error).port();
        }
        void Link(NativeEnd& partner)
        {
            const uint16_t port = partner.Port();
            const uint16_t tag = partner.connection->GetLocalTag();
            rdtest::RunOnStrand(connection->GetStrand(), [&] {
                connection->GetUdpSocket().GetRemoteEndpoint() = {boost::asio::ip::address_v4::loopback(), port};
                connection->AdoptSocketEndpoint();
                connection->SetPartnerTag(tag);
            });
            connection->StartTransmissionControl();
        }
        std::shared_ptr<CUdpConnection> connection = CUdpConnection::CreatePlc();
        std::shared_ptr<UdpRoutingCarrier> carrier = UdpRoutingCarrier::Make();
    };
    NativeEnd a, b;
    a.Link(b);
    b.Link(a);
    std::atomic<int> sent{0};
    const auto send = [&](uint8_t first, uint8_t count) {
        for (uint8_t i = first; i < first + count; ++i) {
            const uint8_t payload[] = {i};
            a.connection->SendData(a.connection->GetCommandBufferFactory()->GetBufferForCommand(rdhelper::CCommand(91, payload, 1)),
                                   {[&](const boost::system::error_code&) { ++sent; }});
        }
        EXPECT_TRUE(rdtest::Eventually([&] { return sent == first + count; }));
    };
    const Endpoint to{boost::asio::ip::address_v4::loopback(), b.Port()};
    send(0, 40);
    boost::asio::ip::udp::socket stranger(*rdhelper::CIOService::GetIOService(), Endpoint(boost::asio::ip::udp::v4(), 0));
    auto foreign = a.connection->GetCommandBufferFactory()->GetBufferForCommand(rdhelper::CCommand(92));
    foreign->SetTag(a.connection->GetLocalTag());
    stranger.send_to(boost::asio::buffer(rdtest::WireBytes(*foreign)), to);
    foreign->SetTag(uint16_t(a.connection->GetLocalTag() + 1));
    rdtest::RunOnStrand(a.connection->GetStrand(), [&] {
        a.connection->GetUdpSocket().GetSocket().socket.send_to(boost::asio::buffer(rdtest::WireBytes(*foreign)), to);
    });
    send(40, 40);

    b.connection->StartReading();
    EXPECT_TRUE(rdtest::Eventually([&] { return b.carrier->Frames().size() >= 80; }));
    rdtest::SettleStrand(b.connection->GetStrand());
    const auto frames = b.carrier->Frames();
    ASSERT_EQ(frames.size(), 80u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][2], 91) << i;
        uint8_t index = 0;
        rdhelper::BitDescrambleCopy(frames[i].data() + rdhelper::CCommand::V1HeaderSize, &index, 1);
        EXPECT_EQ(index, i) << i;
    }
    EXPECT_EQ(b.connection->GetStatisticTotal(UdpStatistics::kWrongAddressee), 2);
    EXPECT_FALSE(b.connection->IsClosing());
}

TEST(CUdpConnectionTest, NoBufferSpaceCountsADropAndTheLossControlRecoversThePacket)
{
    UdpConnectionEnd a, b;
    LinkUdpPair(a, b);
    const rdtest::UdpRunCommands commands(2);
    a.socket->FailNextSends({make_error_code(boost::system::errc::no_buffer_space)});
    std::vector<boost::system::error_code> completions;
    std::mutex lock;
    for (uint32_t i = 0; i < commands.count; ++i)
        a.Send(UdpRunCommand(commands, i), {[&](const boost::system::error_code& error) {
                   std::lock_guard held(lock);
                   completions.push_back(error);
               }});

    EXPECT_TRUE(rdtest::Eventually([&] { return b.carrier->Frames().size() >= 2; }));
    EXPECT_EQ(CheckArrival(commands, b.carrier->Frames()), (UdpArrival{2, 0, 0, 0}));
    EXPECT_EQ(a.Count(UdpStatistics::kCongestionDrop), 1);
    std::lock_guard held(lock);
    EXPECT_EQ(completions, (std::vector<boost::system::error_code>{{}, {}})) << "the dropped one counts as sent";
    EXPECT_FALSE(a.connection->IsClosing());
}

TEST(CUdpConnectionTest, ASendErrorClosesTheConnectionOnlyOnTheLastDatagramInFlight)
{
    UdpConnectionEnd a;
    boost::asio::ip::udp::socket sink(*rdhelper::CIOService::GetIOService(), Endpoint(boost::asio::ip::udp::v4(), 0));
    a.Link(sink.local_endpoint().port(), 1);
    a.socket->HoldCompletions(true);
    std::vector<int> completions;
    std::mutex lock;
    auto record = [&](const boost::system::error_code& error) {
        std::lock_guard held(lock);
        completions.push_back(error.value());
    };
    a.Send(rdhelper::CCommand(91), {record});
    a.Send(rdhelper::CCommand(92), {record});
    a.Send(rdhelper::CCommand(93), {record});
    ASSERT_TRUE(rdtest::Eventually([&] { return a.socket->GetHeldCompletions() == 3; }));

    const auto unreachable = make_error_code(boost::system::errc::network_unreachable);
    a.socket->CompleteHeld(unreachable);
    a.socket->CompleteHeld({});
    ASSERT_TRUE(rdtest::Eventually([&] {
        std::lock_guard held(lock);
        return completions.size() == 2;
    }));
    rdtest::SettleStrand(a.connection->GetStrand());
    EXPECT_FALSE(a.connection->IsClosing()) << "another datagram was still in flight";

    a.socket->CompleteHeld(unreachable);
    EXPECT_TRUE(rdtest::Eventually([&] { return a.connection->IsClosing(); }));
    std::lock_guard held(lock);
    EXPECT_EQ(completions, (std::vector<int>{0, 0, unreachable.value()}));
}

// The partner asks for the same 40 packets a thousand times while the path has not carried their
// resends yet: each request queued all 40 again, 40 000 datagrams (40 MB) held for a path that
// carries less.
TEST(CUdpConnectionTest, AResendRequestQueuesACachedPacketOnlyWhenNoResendOfItIsOnItsWay)
{
    UdpConnectionEnd a;
    boost::asio::ip::udp::socket sink(*rdhelper::CIOService::GetIOService(), Endpoint(boost::asio::ip::udp::v4(), 0));
    a.Link(sink.local_endpoint().port(), 1);
    a.socket->HoldCompletions(true);
    const std::vector<uint8_t> payload(1000, 0x5A);
    for (int i = 0; i < 40; ++i)
        a.Send(rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, payload.data(), uint32_t(payload.size())));
    ASSERT_TRUE(rdtest::Eventually([&] { return a.socket->GetHeldCompletions() == 40; }));

    const uint8_t request[12] = {12, 0, 0, 0, 1, 0, 0, 0, 40, 0, 0, 0};
    const auto ask = [&](int times) {
        for (int i = 0; i < times; ++i)
            a.connection->PostUdpControlCommand(rdhelper::CCommand(rdhelper::CMD_UDP_RESENDPACKETS, request, 12));
        rdtest::SettleStrand(a.connection->GetStrand());
    };
    // Besides the resends, the side acknowledges every 150 ms while its packets are unanswered:
    // those small datagrams are held too, one per interval that passed.
    const auto started = std::chrono::steady_clock::now();
    ask(1000);
    const std::size_t held = a.socket->GetHeldCompletions() - 40 + a.connection->GetSendQueueCount();
    const auto intervals = std::size_t((std::chrono::steady_clock::now() - started) / std::chrono::milliseconds(150));
    std::cout << "datagrams held after 1000 requests: " << held << " (acknowledgements at most " << intervals + 1
              << "), bytes held in all " << a.connection->GetSendQueueBytes() << "\n";
    EXPECT_GE(held, 40u);
    EXPECT_LE(held, 40u + intervals + 1);
    EXPECT_EQ(a.Count(UdpStatistics::kPerformedResends), 40);

    // Once they are carried, the partner may ask for them again.
    while (a.socket->GetHeldCompletions() > 0)
        a.socket->CompleteHeld({});
    rdtest::SettleStrand(a.connection->GetStrand());
    const auto again = std::chrono::steady_clock::now();
    ask(3);
    const auto since = std::size_t((std::chrono::steady_clock::now() - again) / std::chrono::milliseconds(150));
    EXPECT_GE(a.socket->GetHeldCompletions(), 40u);
    EXPECT_LE(a.socket->GetHeldCompletions(), 40u + since + 1);
    EXPECT_EQ(a.Count(UdpStatistics::kPerformedResends), 80);
    while (a.socket->GetHeldCompletions() > 0)
        a.socket->CompleteHeld({});
}

TEST(CUdpConnectionTest, SendsQueuedBeforeTheStartWaitWithoutSpinningAndLeaveOnceItStarts)
{
    for (const bool plc : {false, true}) {
        UdpConnectionEnd a;
        if (!plc) {
            a.connection->Close(false);
            a.connection = CUdpConnection::CreateLegacy();
        }
        boost::asio::ip::udp::socket sink(*rdhelper::CIOService::GetIOService(), Endpoint(boost::asio::ip::udp::v4(), 0));
        rdtest::RunOnStrand(a.connection->GetStrand(), [&] {
            a.connection->GetUdpSocket().GetRemoteEndpoint() = {boost::asio::ip::address_v4::loopback(),
                                                                 sink.local_endpoint().port()};
        });
        a.Send(rdhelper::CCommand(91));
        rdtest::SettleStrand(a.connection->GetStrand());
        EXPECT_EQ(a.connection->GetSendQueueCount(), 1u) << plc;

        a.connection->StartTransmissionControl();
        EXPECT_TRUE(rdtest::Eventually([&] { return a.connection->GetSendQueueCount() == 0; })) << plc;
        std::array<uint8_t, 2048> received{};
        Endpoint from;
        EXPECT_GT(sink.receive_from(boost::asio::buffer(received), from), 5u) << plc;
    }
}

TEST(CUdpConnectionTest, TheMaximumPayloadOnlyGrowsUpTo1008)
{
    UdpConnectionEnd a;
    EXPECT_EQ(a.connection->GetMaxPayload(), 448);
    a.connection->RaiseMaxPayload(100);
    EXPECT_EQ(a.connection->GetMaxPayload(), 448);
    a.connection->RaiseMaxPayload(2000);
    EXPECT_EQ(a.connection->GetMaxPayload(), 1008);
    a.connection->RaiseMaxPayload(500);
    EXPECT_EQ(a.connection->GetMaxPayload(), 1008);
}

TEST(CUdpConnectionTest, OnlyAUdpCarrierIsTaken)
{
    UdpConnectionEnd a;
    rdtest::SettleStrand(a.connection->GetStrand());
    EXPECT_EQ(a.connection->GetCarrier(), a.carrier);
    const auto tcp = rdtest::FakeCarrier::Make(rdasiolib::RemoteSession::Dir_Outgoing,
                                               rdasiolib::RemoteSession::SessionType_RoutingSession);
    a.connection->setRemoteSession(tcp);
    rdtest::SettleStrand(a.connection->GetStrand());
    EXPECT_EQ(a.connection->GetCarrier(), a.carrier);
}

TEST(CUdpConnectionTest, AnEndpointThatIsNotIPv4CannotBeAdopted)
{
    UdpConnectionEnd a;
    rdtest::RunOnStrand(a.connection->GetStrand(), [&] {
        a.connection->GetUdpSocket().GetRemoteEndpoint() = {boost::asio::ip::address_v6::loopback(), 5938};
        EXPECT_THROW(a.connection->AdoptSocketEndpoint(), std::bad_cast);
    });
}

} // namespace

namespace {
// A numbered command that reaches a connection before its carrier is attached (handed over by the
// creator, or sent by a partner whose carrier came first) must not count as received there: it is
// asked for again once the carrier is there, delivered before the later ones, and acknowledged.
TEST(CUdpConnectionTest, ACommandArrivingBeforeTheCarrierIsDeliveredOnceItIsAttached)
{
    const rdtest::UdpRunCommands commands(2);
    UdpConnectionEnd a, b;
    b.connection->setRemoteSession(nullptr);
    a.Link(b.socket->GetLocalPort(), b.connection->GetLocalTag());
    rdtest::RunOnStrand(b.connection->GetStrand(), [&] {
        b.connection->GetUdpSocket().GetRemoteEndpoint() = {boost::asio::ip::address_v4::loopback(),
                                                            a.socket->GetLocalPort()};
        b.connection->AdoptSocketEndpoint();
        b.connection->SetPartnerTag(a.connection->GetLocalTag());
    });
    b.connection->StartReading();
    std::atomic<bool> acknowledged{false};
    auto first = a.connection->GetCommandBufferFactory()->GetBufferForCommand(UdpRunCommand(commands, 0));
    first->SetHandlers({}, [&](const boost::system::error_code& error) { acknowledged = !error; });
    a.connection->SendData(first, {});
    uint64_t received = 0;
    ASSERT_TRUE(rdtest::Eventually([&] {
        received += b.connection->GetAndResetTrafficCounters().received;
        return received > 0;
    }));
    rdtest::SettleStrand(b.connection->GetStrand());

    b.connection->setRemoteSession(b.carrier);
    b.connection->StartTransmissionControl();
    a.Send(UdpRunCommand(commands, 1));
    ASSERT_TRUE(rdtest::Eventually([&] { return b.carrier->Frames().size() >= 2; }));
    EXPECT_TRUE(rdtest::Eventually([&] { return acknowledged.load(); }));
    rdtest::SettleStrand(b.connection->GetStrand());
    EXPECT_EQ(CheckArrival(commands, b.carrier->Frames()), (UdpArrival{.delivered = 2}));
}
} // namespace
