#include "transport/TcpCarrier.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CTcpConnection.h"
#include "transport/ConnectionContainer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using rdasiolib::Carrier;
using rdasiolib::CTcpConnection;
using rdasiolib::IConnection;
using rdasiolib::RemoteSession;
using rdasiolib::TcpCarrier;
using rdhelper::CCommand;
using rdtest::Eventually;

boost::asio::io_context& TcpCarrierService() { return *rdhelper::CIOService::GetIOService(); }

// "entry type payload" for every command a session's handler was given, in order; filled on the
// session's strand, read by the test.
struct Deliveries {
    std::mutex lock;
    std::vector<std::string> seen;

    void Note(const std::string& entry, const CCommand& command)
    {
        std::lock_guard held(lock);
        seen.push_back(entry + " " + std::to_string(command.GetType()) + " " +
                       std::string(reinterpret_cast<const char*>(command.GetData()), command.GetLength()));
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard held(lock);
        return seen;
    }
    std::size_t Count(const std::string& text)
    {
        std::lock_guard held(lock);
        return std::size_t(std::count(seen.begin(), seen.end(), text));
    }
};

// Records what reached it; transport commands still take the base's road, so a beep reaches the
// carrier.
class RecordingCarrierHandler : public rdasiolib::IProcessCommandHandler {
public:
    RecordingCarrierHandler(RemoteSession& session, std::shared_ptr<Deliveries> deliveries, bool mayReconnect)
        : IProcessCommandHandler(session), m_Deliveries(std::move(deliveries)), m_MayReconnect(mayReconnect)
    {
    }
    void ProcessGatewayCommand(const CCommand& command, CarrierType carrier, const Ack& ack) override
    {
        IProcessCommandHandler::ProcessGatewayCommand(command, carrier, ack);
        m_Deliveries->Note("Gateway", command);
    }
    void ProcessRoutedData(const CCommand& command, CarrierType) override { m_Deliveries->Note("Routed", command); }
    void CmdDataDirected(const CCommand& command) override { m_Deliveries->Note("Directed", command); }
    void CmdDataStream(const CCommand& command) override { m_Deliveries->Note("Stream", command); }
    bool MayReconnect() override { return m_MayReconnect; }

private:
    const std::shared_ptr<Deliveries> m_Deliveries;
    const bool m_MayReconnect;
};

// A session with a TCP carrier, speaking numbered commands.
struct EndCarrier {
    std::shared_ptr<Deliveries> deliveries = std::make_shared<Deliveries>();
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<TcpCarrier> carrier;
    std::shared_ptr<CTcpConnection> connection;

    EndCarrier(RemoteSession::Direction direction, RemoteSession::RemoteSessionType type, bool mayReconnect = false)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [deliveries = deliveries, mayReconnect](RemoteSession& made) {
            return std::make_unique<RecordingCarrierHandler>(made, deliveries, mayReconnect);
        };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        session = std::make_shared<RemoteSession>(direction, factories);
        session->setSessionType(type);
        session->AddPartnerFlags(RemoteSession::kPartnerFlagCommandsV2);
        carrier = std::make_shared<TcpCarrier>(session, session->GetStrand());
        session->AddCarrier(carrier);
    }
    void Attach(IConnection::PortIndex portIndex = IConnection::PortIndex5938)
    {
        connection = std::make_shared<CTcpConnection>(portIndex, IConnection::Tcp);
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetReadBufferSize());
    }
    void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(session->GetStrand(), work); }
    Carrier::SendState State()
    {
        Carrier::SendState state;
        OnStrand([&] { state = carrier->GetSendState(); });
        return state;
    }
    void Send(uint16_t type, const std::string& payload, Carrier::Handler ackHandler = {})
    {
        session->SendCmd(CCommand(type, reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size())),
                         {}, std::move(ackHandler), RemoteSession::kActiveCarrierSelector);
    }
    void Close()
    {
        if (!connection)
            return;
        rdtest::CloseAndEnd(*connection, *session);
    }
};

// An outgoing client session and an incoming serving session over one loopback TCP connection,
// on the test clock.
class TcpCarrierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client.Attach();
        server.Attach();
        boost::asio::ip::tcp::acceptor acceptor(
            TcpCarrierService(), boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        std::promise<rdasiolib::ConnectResult> connected;
        client.connection->Connect("127.0.0.1", acceptor.local_endpoint().port(), std::nullopt,
                                   [&connected](rdasiolib::ConnectResult result) { connected.set_value(result); },
                                   IConnection::ConnectTimeoutSeconds);
        acceptor.accept(server.connection->GetSocket().socket);
        server.connection->HandleAccept();
        auto result = connected.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        ASSERT_EQ(result.get(), rdasiolib::ConnectResult_Connected);
        client.connection->StartReading();
        rdtest::DrainStrand(*client.connection);
    }
    void TearDown() override
    {
        client.Close();
        server.Close();
    }
    // The test clock moves on and whatever fell due has run.
    void Pass(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(TcpCarrierService());
        rdtest::SettleStrand(client.session->GetStrand());
        rdtest::SettleStrand(server.session->GetStrand());
    }

    rdplatform::ScopedManualClock clock;
    EndCarrier client{RemoteSession::Dir_Outgoing, RemoteSession::SessionType_KeepAliveConnection};
    EndCarrier server{RemoteSession::Dir_Incoming, RemoteSession::SessionType_KeepAliveConnection};
};

TEST_F(TcpCarrierTest, NumberedCommandsBothWaysReachTheOtherHandlerByTypeInOrder)
{
    // Routed data, directed data and the largest payload, which spans several reads, interleaved.
    const uint16_t types[] = {90, rdhelper::CMD_DATA_DIRECTED, 130};
    const std::string large(CCommand::MaxPayloadLength, 'x');
    std::vector<std::string> toServer, toClient;
    for (int i = 0; i < 30; ++i) {
        const uint16_t type = types[i % 3];
        const std::string entry = type == rdhelper::CMD_DATA_DIRECTED ? "Directed " : "Routed ";
        const std::string up = i == 10 ? large : "up" + std::to_string(i);
        const std::string down = "down" + std::to_string(i);
        client.Send(type, up);
        server.Send(type, down);
        toServer.push_back(entry + std::to_string(type) + " " + up);
        toClient.push_back(entry + std::to_string(type) + " " + down);
    }
    ASSERT_TRUE(Eventually([&] { return server.deliveries->Seen().size() >= toServer.size(); }));
    ASSERT_TRUE(Eventually([&] { return client.deliveries->Seen().size() >= toClient.size(); }));
    EXPECT_EQ(server.deliveries->Seen(), toServer);
    EXPECT_EQ(client.deliveries->Seen(), toClient);
    EXPECT_EQ(server.State().LastCmdReceived, 30u);
    EXPECT_EQ(client.State().LastCmdReceived, 30u);
    EXPECT_EQ(client.State().LastCmdSent, 30u);
}

TEST_F(TcpCarrierTest, AcknowledgementsTrimTheSendCaches)
{
    rdtest::HandlerResults acked;
    for (int i = 0; i < 3; ++i)
        client.Send(90, "c" + std::to_string(i), acked.Handler());
    ASSERT_TRUE(Eventually([&] { return server.deliveries->Seen().size() == 3; }));
    EXPECT_EQ(client.State().SendCacheCount, 3u) << "kept until the partner acknowledges them";
    EXPECT_TRUE(acked.Results().empty());

    // The server's next command carries the acknowledgement in its header.
    server.Send(91, "s0");
    ASSERT_TRUE(Eventually([&] { return client.deliveries->Seen().size() == 1; }));
    ASSERT_TRUE(Eventually([&] { return client.State().SendCacheCount == 0; }));
    ASSERT_TRUE(acked.WaitFor(3));
    EXPECT_EQ(acked.Results(), std::vector<boost::system::error_code>(3));
    EXPECT_EQ(client.State().SendCacheBytes, 0u);

    // With nothing to send back, the client acknowledges by itself once the delay has passed.
    EXPECT_EQ(server.State().SendCacheCount, 1u);
    Pass(std::chrono::milliseconds(Carrier::kSendAckDelay).count() - 100);
    EXPECT_EQ(server.State().SendCacheCount, 1u);
    Pass(200);
    EXPECT_TRUE(Eventually([&] { return server.State().SendCacheCount == 0; }));
    EXPECT_EQ(server.State().LastAckReceived, 1u);
    EXPECT_EQ(client.deliveries->Seen().size(), 1u) << "a bare acknowledgement reaches no handler";

    // Every written byte was booked and taken off the congestion record again.
    uint64_t outstanding = 1;
    client.OnStrand([&] { outstanding = client.carrier->GetCongestionControl().GetOutstandingBytes(); });
    EXPECT_EQ(outstanding, 0u);
}

TEST_F(TcpCarrierTest, TheServingSideAnswersTheClientsBeepAndTheAnswerKeepsTheConnection)
{
    const std::string beep = "Gateway " + std::to_string(rdhelper::CMD_KEEPALIVEBEEP) + " ";
    const uint64_t idle = std::chrono::milliseconds(CTcpConnection::kIdleTimeoutOutgoing).count();
    Pass(idle + 100);
    ASSERT_TRUE(Eventually([&] { return client.deliveries->Count(beep) == 1; })) << "the server's answer";
    EXPECT_EQ(server.deliveries->Count(beep), 1u);
    rdtest::SettleStrand(client.session->GetStrand());
    rdtest::DrainStrand(*client.connection);

    // The connection would stop 8 s after its beep without the answer.
    Pass(std::chrono::milliseconds(CTcpConnection::kKeepAliveBeepAnswer).count() + 100);
    EXPECT_FALSE(client.connection->IsClosing());
    EXPECT_EQ(client.carrier->GetConnectionCount(), 1u);
    // The client takes the answer without beeping back.
    client.Send(90, "after");
    ASSERT_TRUE(Eventually([&] { return server.deliveries->Seen().size() == 2; }));
    EXPECT_EQ(server.deliveries->Count(beep), 1u);
    EXPECT_EQ(client.deliveries->Count(beep), 1u);
}

TEST(TcpCarrierQueries, TransportKindFollowsTheFirstConnectionsPortIndex)
{
    struct Row {
        bool connected;
        IConnection::PortIndex portIndex;
        uint32_t kind;
    };
    const Row rows[] = {
        {true, IConnection::PortIndex443, TcpCarrier::kTransportKindPort443},
        {true, IConnection::PortIndex5938, 0},
        {false, IConnection::PortIndex443, 0},
    };
    for (const Row& row : rows) {
        EndCarrier end(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_RoutingSession);
        if (row.connected)
            end.Attach(row.portIndex);
        EXPECT_EQ(end.carrier->GetTransportKind(), row.kind) << row.connected << " " << row.portIndex;
        end.session->EndAllCarriers(true);
        rdtest::SettleStrand(end.session->GetStrand());
    }
}

TEST(TcpCarrierQueries, ReconnectNeedsTheHandshakeThePartnersBitAndTheHandlersLeave)
{
    struct Row {
        bool sessionIdExchanged;
        bool partnerBit;
        bool handlerAllows;
        bool canReconnect;
    };
    const Row rows[] = {
        {true, true, true, true},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, false},
    };
    for (const Row& row : rows) {
        EndCarrier end(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_RoutingSession, row.handlerAllows);
        end.session->SetSessionIDExchanged(row.sessionIdExchanged);
        if (row.partnerBit)
            end.session->AddPartnerFlags(RemoteSession::kPartnerFlagReconnect);
        bool answer = !row.canReconnect;
        end.OnStrand([&] { answer = end.carrier->CanReconnect(); });
        EXPECT_EQ(answer, row.canReconnect) << row.sessionIdExchanged << row.partnerBit << row.handlerAllows;
        end.session->EndAllCarriers(true);
        rdtest::SettleStrand(end.session->GetStrand());
    }
}

} // namespace
