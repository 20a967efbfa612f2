#include "transport/ConnectionManager.h"

#include "core/Logging.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CAsioStatistics.h"
#include "transport/ConnectionContainer.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <future>

using namespace rdasiolib;
using rdtest::Bytes;
using rdtest::Eventually;

namespace {

int64_t Gauge(uint32_t number) { return CAsioStatistics::GetInstance()->GetGauge(number); }

std::shared_ptr<CTcpConnection> NewConnection()
{
    return std::make_shared<CTcpConnection>(IConnection::PortIndex5937, IConnection::RouterMaster);
}

std::string Id(const std::shared_ptr<IConnection>& connection) { return std::to_string(connection->GetConnectionId()); }

} // namespace

TEST(ConnectionManagerTest, RegistersOnceAndUnregistersOnceWithTheListSizeGauge)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    const int64_t listSize = Gauge(CAsioStatistics::Gauge_ConnectionListSize);
    const int64_t alive = Gauge(CAsioStatistics::Gauge_ConnectionCount);
    const int64_t port = Gauge(IConnection::kGaugeConnectionPort5937);
    auto connection = NewConnection();
    EXPECT_EQ(Gauge(CAsioStatistics::Gauge_ConnectionCount), alive + 1);
    EXPECT_EQ(Gauge(IConnection::kGaugeConnectionPort5937), port + 1);
    EXPECT_EQ(ConnectionManager::GetPortCount(IConnection::PortIndex5937), uint32_t(port + 1));

    ConnectionManager::AddConnection(connection);
    ConnectionManager::AddConnection(connection);
    EXPECT_EQ(Gauge(CAsioStatistics::Gauge_ConnectionListSize), listSize + 1);
    EXPECT_EQ(ConnectionManager::FindConnection(connection->GetConnectionId()), connection);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ConnectionManager::AddConnection(): Inserting Connection " +
                                                       Id(connection) + " failed"),
              1);

    ConnectionManager::RemoveConnection(*connection);
    ConnectionManager::RemoveConnection(*connection);
    EXPECT_EQ(Gauge(CAsioStatistics::Gauge_ConnectionListSize), listSize);
    EXPECT_EQ(ConnectionManager::FindConnection(connection->GetConnectionId()), nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ConnectionManager::RemoveConnection(): Erasing Connection " +
                                                       Id(connection) + " failed"),
              1);

    connection.reset();
    EXPECT_EQ(Gauge(CAsioStatistics::Gauge_ConnectionCount), alive);
    EXPECT_EQ(Gauge(IConnection::kGaugeConnectionPort5937), port);
}

TEST(ConnectionManagerTest, ClosingAConnectionUnregistersIt)
{
    auto connection = NewConnection();
    ConnectionManager::AddConnection(connection);
    connection->Close(false);
    EXPECT_TRUE(Eventually([&] { return ConnectionManager::FindConnection(connection->GetConnectionId()) == nullptr; }));
}

TEST(ConnectionContainerTest, KeepsOrderAndReadSizesAndTellsWhenEmpty)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    ConnectionContainer container(77);
    auto first = NewConnection(), second = NewConnection(), stranger = NewConnection();
    container.AddConnection(first, 1024);
    container.AddConnection(second, 65536);
    EXPECT_EQ(container.GetConnections(), (std::vector<std::shared_ptr<IConnection>>{first, second}));
    EXPECT_EQ(container.GetFirstConnection(), first);
    EXPECT_EQ(first->GetReadChunkSize(), 1024u);
    EXPECT_EQ(second->GetReadChunkSize(), 65536u);
    container.SetReadChunkSize(8192);
    EXPECT_EQ(first->GetReadChunkSize(), 8192u);
    EXPECT_EQ(second->GetReadChunkSize(), 8192u);

    EXPECT_FALSE(container.RemoveConnection(stranger));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ConnectionContainer[77]::RemoveConnection(): Connection " +
                                                       Id(stranger) + " not found"),
              1);
    EXPECT_FALSE(container.RemoveConnection(first));
    EXPECT_TRUE(container.RemoveConnection(second));
    EXPECT_FALSE(container.HasConnections());
    EXPECT_EQ(container.GetFirstConnection(), nullptr);
}

TEST(ConnectionContainerTest, AddsTheBytesOfALeavingConnectionOnce)
{
    rdtest::TcpConnectionPair pair;
    rdtest::RawListener listener;
    pair.Attach(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_KeepAliveConnection);
    ASSERT_EQ(pair.ConnectOutgoing(listener), ConnectResult_Connected);
    pair.connection->StartReading();
    rdtest::HandlerResults sent;
    pair.connection->SendData(Bytes("12345"), {sent.Handler()});
    pair.peer.Send("1234567");
    ASSERT_TRUE(sent.WaitFor(1));
    ASSERT_EQ(pair.peer.Receive(5), "12345");
    ASSERT_TRUE(pair.carrier->WaitForReceived(7));

    ConnectionContainer container(1);
    container.AddConnection(pair.connection, 8192);
    EXPECT_TRUE(container.RemoveConnection(pair.connection));
    EXPECT_EQ(container.GetReceivedTotal(), 7u);
    EXPECT_EQ(container.GetSentTotal(), 5u);
    container.AddConnection(pair.connection, 8192);
    EXPECT_TRUE(container.RemoveConnection(pair.connection));
    EXPECT_EQ(container.GetReceivedTotal(), 7u) << "the counters were taken the first time";
    EXPECT_EQ(container.GetSentTotal(), 5u);

    container.AddConnection(pair.connection, 8192);
    container.StopAllConnections();
    EXPECT_TRUE(pair.peer.WaitForEnd());
}

TEST(ConnectionContainerTest, AddingAConnectionOrClearingCancelsTheOwnersTimer)
{
    for (bool clear : {false, true}) {
        ConnectionContainer container(1);
        std::promise<boost::system::error_code> fired;
        container.StartTimer(std::chrono::hours(1), [&](const boost::system::error_code& e) { fired.set_value(e); });
        auto connection = NewConnection();
        if (clear)
            container.Clear();
        else
            container.AddConnection(connection, 8192);
        auto result = fired.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), boost::asio::error::operation_aborted);
    }
}
