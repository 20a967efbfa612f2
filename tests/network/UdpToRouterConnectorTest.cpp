// The router link on this computer's loopback: a UDP carrier producer with the connector, the
// router's side scripted in the test (its records on the session's router carrier, its UDP
// endpoint a plain socket), until the producer hands over the session's carrier to the router.
#include "network/UdpToRouterConnector.h"

#include "core/CCommand.h"
#include "core/CCommandReader.h"
#include "network/UdpCarrierProducerClient.h"
#include "network/UdpToRouterRecord.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "support/UdpDatagramBytes.h"
#include "transport/CUdpConnection.h"
#include "transport/CommandStreamParser.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpStatistics.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

// A namespace of its own: the folder's tests are compiled in batches.
namespace udptorouterconnector {

using Record = rdnetwork::UdpToRouterRecord;
using rdhelper::CarrierType;

constexpr uint16_t kRouterTag = 0x5150;

// The router's UDP endpoint: a plain socket on 127.0.0.1.
class RouterSocket {
public:
    RouterSocket()
    {
        m_Fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_Fd < 0 || ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no router socket");
        port = ntohs(address.sin_port);
    }
    ~RouterSocket() { ::close(m_Fd); }

    // The next datagram's bytes and its sender's port, waited for a few seconds.
    std::optional<std::pair<rdtest::DatagramBytes, uint16_t>> Receive()
    {
        pollfd ready{m_Fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1)
            return std::nullopt;
        rdtest::DatagramBytes bytes(65536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            ::recvfrom(m_Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0)
            return std::nullopt;
        bytes.resize(std::size_t(got));
        return std::pair{bytes, ntohs(from.sin_port)};
    }
    void SendTo(uint16_t toPort, const rdtest::DatagramBytes& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(toPort);
        ::sendto(m_Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    uint16_t port = 0;

private:
    int m_Fd = -1;
};

std::optional<rdhelper::CCommand> Parse(rdasiolib::IUdpCmdBuffer& buffer)
{
    rdasiolib::CommandStreamParser parser;
    parser.Append(buffer.Data(), buffer.GetConstStreamBuffer().Size());
    rdhelper::CCommand command;
    rdhelper::CCommandHeader header;
    if (parser.Parse(command, header))
        return std::nullopt;
    return command;
}

TEST(UdpToRouterConnectorTest, AScriptedRouterCompletesTheLinkAndTheProducerHandsOverASupportiveUdpToRouterCarrier)
{
    rdtest::LogCapture log;
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [](rdasiolib::RemoteSession& made) {
        return std::make_unique<rdtest::FakeCommandHandler>(made);
    };
    factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
    auto session = std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing, factories);
    auto router = std::make_shared<rdtest::FakeSwitchCarrier>(session, CarrierType::Router);
    std::mutex mutex;
    std::vector<Record> viaSession;
    router->m_OnQueued = [&](const rdhelper::CCommand& command) {
        std::lock_guard lock(mutex);
        if (const std::optional<Record> record = Record::FromCommand(command))
            viaSession.push_back(*record);
    };
    session->AddCarrier(router);
    const auto sessionStates = [&] {
        std::lock_guard lock(mutex);
        std::vector<uint32_t> states;
        for (const Record& record : viaSession)
            states.push_back(record.GetRequestState());
        return states;
    };

    std::shared_ptr<rdasiolib::CUdpConnection> connection;
    auto connector = std::make_shared<rdnetwork::UdpToRouterConnector>([&] {
        connection = rdasiolib::CUdpConnection::CreatePlc();
        connection->ActivateUdpTransmissionControl();
        return rdasiolib::MakeUdpConnectionSetup(connection);
    });
    std::optional<rdasiolib::CarrierProducer::ProductionResult> produced;
    std::atomic<int> finished{0};
    auto producer = std::make_shared<rdnetwork::UdpCarrierProducerClient>(
        session, true,
        [&](const rdasiolib::CarrierProducer::ProductionResult& made) {
            std::lock_guard lock(mutex);
            produced = made;
        },
        [&](CarrierType type) { finished += type == CarrierType::UdpToRouter; }, connector, CarrierType::UdpToRouter);
    producer->Start();

    ASSERT_TRUE(rdtest::Eventually([&] { return sessionStates() == std::vector<uint32_t>{Record::kClientRequest}; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(viaSession[0].GetConnectionNumber(), connection->GetLocalTag());
    }

    RouterSocket socket;
    Record response(Record::kRouterResponse);
    response.SetUdpPort(socket.port);
    response.SetIpv4Address(0x7F000001);
    response.SetConnectionNumber(kRouterTag);
    response.SetPacketSize(1008);
    const Record::Token token{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    response.SetToken(token);
    producer->ProcessCommand(response.ToCommand());

    rdasiolib::UdpStatistics statistics{rdasiolib::UdpStatistics::kConnectionInterval};
    auto factory = std::make_shared<rdasiolib::UdpCmdBufferFactoryPlc>(statistics);
    const auto datagram = socket.Receive();
    ASSERT_TRUE(datagram);
    const std::shared_ptr<rdasiolib::IUdpCmdBuffer> received = factory->GetReceiveBuffer();
    rdtest::ReceiveInto(*received, datagram->first);
    const std::optional<rdhelper::CCommand> request = Parse(*received);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetLength(), 1008u);
    const std::optional<Record> udpRequest = Record::FromCommand(*request);
    ASSERT_TRUE(udpRequest);
    EXPECT_EQ(udpRequest->GetRequestState(), Record::kClientUdpRequest);
    EXPECT_EQ(udpRequest->GetToken(), token);
    EXPECT_EQ(udpRequest->GetPacketSize(), 1008);

    const std::shared_ptr<rdasiolib::IUdpCmdBuffer> ack =
        factory->GetBufferForCommand(Record(Record::kRouterAck).ToCommand());
    ack->SetTag(kRouterTag);
    socket.SendTo(datagram->second, rdtest::WireBytes(*ack));

    ASSERT_TRUE(rdtest::Eventually([&] { return finished == 1; }));
    EXPECT_EQ(sessionStates(), (std::vector<uint32_t>{Record::kClientRequest, Record::kClientAck}));
    std::shared_ptr<rdasiolib::Carrier> carrier;
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(produced);
        carrier = produced->carrier;
        ASSERT_NE(carrier, nullptr);
        EXPECT_EQ(produced->type, CarrierType::UdpToRouter);
        EXPECT_STREQ(rdnetwork::UdpCarrierProducerClient::ActivatorName(produced->activator), "Supportive");
    }
    EXPECT_EQ(carrier->GetCarrierKind(), CarrierType::UdpToRouter);
    EXPECT_EQ(connection->GetCarrier(), carrier);
    EXPECT_FALSE(connection->IsLegacy());
    EXPECT_EQ(connection->GetPartnerTag(), kRouterTag);
    EXPECT_EQ(connection->GetMaxPayload(), 1008);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UdpToRouter carrier made, activator Supportive"), 1);

    // Pinned to the router's endpoint: a stranger's datagram is seen and dropped.
    RouterSocket stranger;
    stranger.SendTo(datagram->second, rdtest::WireBytes(*ack));
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return connection->GetStatisticTotal(rdasiolib::UdpStatistics::kWrongAddressee) == 1; }));

    carrier->EndCarrier(false);
    producer->Stop();
    session->EndAllCarriers(false);
    rdtest::SettleStrand(session->GetStrand());
}

} // namespace udptorouterconnector
