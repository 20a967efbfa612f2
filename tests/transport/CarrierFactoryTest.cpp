#include "transport/CarrierFactory.h"

#include "core/CCommand.h"
#include "core/CException.h"
#include "ipc/CIOService.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CTcpConnection.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/ConnectionContainer.h"
#include "transport/HttpCarrier.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"
#include "transport/TcpCarrier.h"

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
using rdasiolib::IConnection;
using rdasiolib::RemoteSession;
using rdhelper::CarrierType;

// A TCP connection that reports the kind the test gives it.
class KindConnection : public rdasiolib::CTcpConnection {
public:
    explicit KindConnection(uint32_t kind)
        : CTcpConnection(PortIndex5938, Tcp), m_Kind(ConnectionType(kind))
    {
    }
    ConnectionType GetConnectionType() const override { return m_Kind; }

private:
    const ConnectionType m_Kind;
};

// Records the types of the routed commands its session receives.
class RecordingHandler : public rdasiolib::IProcessCommandHandler {
public:
    using IProcessCommandHandler::IProcessCommandHandler;
    void ProcessRoutedData(const rdhelper::CCommand& command, CarrierType) override
    {
        std::lock_guard held(m_Lock);
        m_Types.push_back(command.GetType());
    }
    std::vector<uint16_t> Types() const
    {
        std::lock_guard held(m_Lock);
        return m_Types;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<uint16_t> m_Types;
};

bool Registered(const std::shared_ptr<RemoteSession>& session)
{
    const auto all = rdasiolib::RemoteSessionManager::Snapshot();
    return std::find(all.begin(), all.end(), session) != all.end();
}

rdasiolib::RemoteSessionHandlerFactories Factories()
{
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<RecordingHandler>(made); };
    factories.carrierProducerContainer = rdasiolib::CreateDefaultCarrierProducerContainer;
    return factories;
}

// What the factory made of a connection of that kind: "tcp", "http" or the exception's text.
std::string Made(uint32_t kind, CarrierType carrierType = CarrierType::None)
{
    const auto session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, Factories());
    const auto connection = std::make_shared<KindConnection>(kind);
    std::string made;
    try {
        const std::shared_ptr<Carrier> carrier =
            RemoteSession::CreateRemoteSession(connection, session, 1024, carrierType, true);
        EXPECT_EQ(carrier->GetRemoteSession(), session);
        EXPECT_EQ(carrier->GetConnectionContainerBase()->GetFirstConnection(), connection) << kind;
        EXPECT_EQ(connection->GetReadChunkSize(), 1024u) << kind;
        EXPECT_EQ(session->GetCarrierByIndex(1), nullptr) << "the carrier is returned without being added";
        if (std::dynamic_pointer_cast<rdasiolib::TcpCarrier>(carrier))
            made = "tcp";
        else if (const auto http = std::dynamic_pointer_cast<rdasiolib::HttpCarrier>(carrier)) {
            made = "http";
            EXPECT_EQ(&http->GetConnectionContainer(), carrier->GetConnectionContainerBase().get())
                << "one tunnel container in both holders";
        }
        carrier->EndCarrier(true);
    } catch (const rdhelper::CException& e) {
        made = e.what();
    }
    rdtest::SettleStrand(session->GetStrand());
    return made;
}

const std::string kWrongType = "RemoteSession::CreateRemoteSession(): Wrong Type of ConnectionPtr";

TEST(CarrierFactoryTest, TheConnectionsKindPicksTheCarrier)
{
    EXPECT_EQ(Made(IConnection::Type_Unknown), kWrongType);
    EXPECT_EQ(Made(IConnection::Type_Tcp), "tcp");
    EXPECT_EQ(Made(IConnection::Type_Http), "http");
    EXPECT_EQ(Made(IConnection::Type_Flash), kWrongType);
    EXPECT_EQ(Made(IConnection::Type_HttpOut), "http");
    EXPECT_EQ(Made(IConnection::Type_Ssl), "tcp");
    EXPECT_EQ(Made(7), kWrongType);
    EXPECT_EQ(Made(0xFFFFFFFF), kWrongType);
    // The carrier type and the flag do not matter to stream connections.
    EXPECT_EQ(Made(IConnection::Type_Tcp, CarrierType::UdpToRouter), "tcp");
    EXPECT_EQ(Made(IConnection::Type_HttpOut, CarrierType(7)), "http");
}

TEST(CarrierFactoryTest, AUdpConnectionNeedsOneOfTheUdpCarrierTypes)
{
    EXPECT_EQ(Made(IConnection::Type_Udp, CarrierType::None),
              "CarrierFactory::CreateUdpCarrier: resulting carrier is ambiguous");
    EXPECT_EQ(Made(IConnection::Type_Udp, CarrierType::Router), "CarrierFactory::CreateUdpCarrier: incompatible connection");
    EXPECT_EQ(Made(IConnection::Type_Udp, CarrierType(7)), "CarrierFactory::CreateUdpCarrier: incompatible connection");
}

// Two sessions made by the connection factory over a loopback socket, the outgoing one
// connected and the incoming one accepted, carrying commands both ways.
TEST(CarrierFactoryTest, SessionsMadeOverRealConnectionsCarryCommandsBothWays)
{
    boost::asio::ip::tcp::acceptor acceptor(*rdhelper::CIOService::GetIOService(),
                                            {boost::asio::ip::address_v4::loopback(), 0});
    const std::shared_ptr<IConnection> outgoing =
        IConnection::CreateConnection(IConnection::Tcp, RemoteSession::SessionType_RoutingSession, Factories());
    const std::shared_ptr<IConnection> incoming = IConnection::CreateConnection(IConnection::Tcp, Factories());
    ASSERT_TRUE(outgoing && incoming);
    const std::shared_ptr<RemoteSession> client = outgoing->GetRemoteSession(), server = incoming->GetRemoteSession();
    ASSERT_TRUE(client && server);
    EXPECT_EQ(client->GetDirection(), RemoteSession::Dir_Outgoing);
    EXPECT_EQ(client->GetSessionType(), RemoteSession::SessionType_RoutingSession);
    EXPECT_EQ(outgoing->GetReadChunkSize(), RemoteSession::kReadSizeLarge) << "the routing type's read size";
    EXPECT_EQ(server->GetDirection(), RemoteSession::Dir_Incoming);
    EXPECT_EQ(server->GetSessionType(), RemoteSession::SessionType_Unknown);
    EXPECT_EQ(incoming->GetReadChunkSize(), RemoteSession::kReadSizeDefault);
    for (const auto& session : {client, server}) {
        EXPECT_TRUE(Registered(session));
        EXPECT_TRUE(std::dynamic_pointer_cast<rdasiolib::TcpCarrier>(session->GetCarrierByIndex(1)));
        EXPECT_NE(session->GetCarrierProducerContainer(), nullptr);
    }

    std::promise<rdasiolib::ConnectResult> connected;
    outgoing->Connect("127.0.0.1", acceptor.local_endpoint().port(), std::nullopt,
                      [&](rdasiolib::ConnectResult result) { connected.set_value(result); },
                      IConnection::ConnectTimeoutSeconds);
    acceptor.accept(std::static_pointer_cast<rdasiolib::CTcpConnection>(incoming)->GetSocket().socket);
    incoming->HandleAccept();
    auto result = connected.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(result.get(), rdasiolib::ConnectResult_Connected);
    outgoing->StartReading();
    // The accept hands the peer's address to the carrier through the strands.
    EXPECT_TRUE(rdtest::Eventually([&] { return server->GetRemoteAddress(1) == 0x7F000001u; }));

    client->SendCmd(rdhelper::CCommand(90), {}, {}, RemoteSession::kActiveCarrierSelector);
    server->SendCmd(rdhelper::CCommand(91), {}, {}, RemoteSession::kActiveCarrierSelector);
    auto types = [](const std::shared_ptr<RemoteSession>& session) {
        return static_cast<RecordingHandler*>(session->GetProcessCommandHandler())->Types();
    };
    EXPECT_TRUE(rdtest::Eventually([&] { return types(server) == std::vector<uint16_t>{90}; }));
    EXPECT_TRUE(rdtest::Eventually([&] { return types(client) == std::vector<uint16_t>{91}; }));

    client->EndAllCarriers(true);
    server->EndAllCarriers(true);
    EXPECT_TRUE(rdtest::Eventually([&] { return client->IsEnded() && server->IsEnded(); }));
    EXPECT_FALSE(Registered(client) || Registered(server));
    outgoing->Close(false);
    incoming->Close(false);
    rdtest::DrainStrand(*outgoing);
    rdtest::DrainStrand(*incoming);
}

} // namespace
