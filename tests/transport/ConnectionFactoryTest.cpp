#include "transport/IConnection.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CAsioStatistics.h"
#include "transport/CHttpConnection.h"
#include "transport/ConnectionManager.h"
#include "transport/Port443Connection.h"

#include <gtest/gtest.h>

using namespace rdasiolib;

namespace {

// Records the sessions the factory asks for and gives each a fake carrier.
struct SessionRecorder {
    struct Asked {
        RemoteSession::Direction direction;
        RemoteSession::RemoteSessionType type;
        std::shared_ptr<rdtest::FakeCarrier> carrier;
    };
    std::vector<Asked> asked;

    SessionRecorder()
    {
        RemoteSession::SetCreator([this](const std::shared_ptr<IConnection>&, RemoteSession::Direction direction,
                                         RemoteSession::RemoteSessionType type, const RemoteSessionHandlerFactories&) {
            auto carrier = rdtest::FakeCarrier::Make(direction, type);
            asked.push_back({direction, type, carrier});
            return carrier->GetRemoteSession();
        });
    }
    ~SessionRecorder() { RemoteSession::SetCreator(nullptr); }
};

std::string Refusal(const std::function<void()>& create)
{
    try {
        create();
        return "";
    } catch (const rdhelper::CException& e) {
        return e.what();
    }
}

} // namespace

TEST(ConnectionFactoryTest, PicksTheTcpClassAndPortIndexAndAttachesANewSessionsCarrier)
{
    struct Row {
        bool outgoing;
        IConnection::ConnectionProtocol protocol;
        IConnection::PortIndex index;
        bool port443;
    };
    const Row rows[] = {
        {true, IConnection::Tcp, IConnection::PortIndex5938, false},
        {true, IConnection::RouterMaster, IConnection::PortIndex5937, false},
        {true, IConnection::Port443, IConnection::PortIndex443, true},
        {false, IConnection::Tcp, IConnection::PortIndex5938, false},
        {false, IConnection::RouterMaster, IConnection::PortIndex5937, false},
        {false, IConnection::Port443, IConnection::PortIndex443, true},
    };
    for (const Row& row : rows) {
        SessionRecorder sessions;
        const std::shared_ptr<IConnection> made =
            row.outgoing ? IConnection::CreateConnection(row.protocol, RemoteSession::SessionType_Ping, {})
                         : IConnection::CreateConnection(row.protocol, {});
        ASSERT_TRUE(made) << row.protocol;
        auto tcp = std::dynamic_pointer_cast<CTcpConnection>(made);
        ASSERT_TRUE(tcp);
        EXPECT_EQ(tcp->GetPortIndex(), row.index);
        EXPECT_EQ(tcp->GetProtocol(), row.protocol);
        EXPECT_EQ(tcp->IsPort443(), row.port443);
        EXPECT_EQ(std::dynamic_pointer_cast<Port443Connection>(made) != nullptr,
                  row.outgoing && row.protocol == IConnection::Port443)
            << "only an outgoing port-443 connection goes through the HTTP client";
        ASSERT_EQ(sessions.asked.size(), 1u);
        EXPECT_EQ(sessions.asked[0].direction, row.outgoing ? RemoteSession::Dir_Outgoing : RemoteSession::Dir_Incoming);
        EXPECT_EQ(sessions.asked[0].type, row.outgoing ? RemoteSession::SessionType_Ping : RemoteSession::SessionType_Unknown);
        EXPECT_EQ(made->GetCarrier(), sessions.asked[0].carrier);
        EXPECT_EQ(made->GetRemoteSession(), sessions.asked[0].carrier->GetRemoteSession());
        EXPECT_EQ(ConnectionManager::FindConnection(made->GetConnectionId()), made);
        made->Close(false);
        rdtest::DrainStrand(*made);
    }
}

TEST(ConnectionFactoryTest, AnIncomingHttpConnectionIsATunnelEndWithoutASessionYet)
{
    SessionRecorder sessions;
    const std::shared_ptr<IConnection> made = IConnection::CreateConnection(IConnection::Http, {});
    ASSERT_TRUE(std::dynamic_pointer_cast<CHttpConnection>(made));
    EXPECT_EQ(made->GetPortIndex(), IConnection::PortIndex80);
    EXPECT_EQ(made->GetProtocol(), IConnection::Http);
    EXPECT_EQ(made->GetConnectionType(), IConnection::Type_Http);
    EXPECT_TRUE(sessions.asked.empty());
    EXPECT_EQ(made->GetCarrier(), nullptr);
    EXPECT_EQ(ConnectionManager::FindConnection(made->GetConnectionId()), made);
    made->Close(false);
    rdtest::DrainStrand(*made);
}

TEST(ConnectionFactoryTest, AnOutgoingConnectionFromTheFactoryConnectsAndCarries)
{
    SessionRecorder sessions;
    rdtest::RawListener listener;
    auto made = IConnection::CreateConnection(IConnection::Tcp, RemoteSession::SessionType_RoutingSession, {});
    ASSERT_TRUE(made);
    sessions.asked[0].carrier->AddConnection(made, 8192);
    std::promise<ConnectResult> result;
    made->Connect("127.0.0.1", listener.Port(), std::nullopt, [&](ConnectResult r) { result.set_value(r); },
                  IConnection::ConnectTimeoutSeconds);
    auto outcome = result.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), ConnectResult_Connected);
    made->StartReading();
    rdtest::RawSocket peer = listener.Accept();
    peer.Send("routed");
    EXPECT_TRUE(sessions.asked[0].carrier->WaitForReceived(6));
    made->Close(false);
    rdtest::DrainStrand(*made);
}

TEST(ConnectionFactoryTest, RefusedAndUnknownProtocolsLeaveNothingBehind)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    SessionRecorder sessions;
    const int64_t registered = CAsioStatistics::GetInstance()->GetGauge(CAsioStatistics::Gauge_ConnectionListSize);
    auto out = [](uint32_t protocol) {
        return IConnection::CreateConnection(IConnection::ConnectionProtocol(protocol), RemoteSession::SessionType_Ping, {});
    };
    auto in = [](uint32_t protocol) { return IConnection::CreateConnection(IConnection::ConnectionProtocol(protocol), {}); };

    EXPECT_EQ(Refusal([&] { out(IConnection::FlashPolicy); }), "Flash Not implemented");
    EXPECT_EQ(Refusal([&] { in(IConnection::FlashPolicy); }), "Flash Not implemented");
    EXPECT_EQ(Refusal([&] { out(IConnection::RouterMasterSsl); }), "SSL deactivated");
    EXPECT_EQ(Refusal([&] { in(IConnection::RouterMasterSsl); }), "SSL not implemented");
    for (uint32_t protocol : {0u, 7u, 9u})
        EXPECT_EQ(out(protocol), nullptr) << protocol;
    for (uint32_t protocol : {0u, 7u, 8u})
        EXPECT_EQ(in(protocol), nullptr) << protocol;

    EXPECT_TRUE(sessions.asked.empty());
    EXPECT_EQ(CAsioStatistics::GetInstance()->GetGauge(CAsioStatistics::Gauge_ConnectionListSize), registered);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "IConnection::CreateConnection(): Unknown protocol: "), 6);
    EXPECT_EQ(rdtest::CountContaining(lines, "IConnection::CreateConnection(): Unknown protocol: 8"), 1);
}
