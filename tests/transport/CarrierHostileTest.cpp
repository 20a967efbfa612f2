// A TCP carrier's reconnection against a partner that answers out of turn and against a back-off
// wait that runs out just as the carrier ends.
#include "transport/TcpCarrier.h"

#include "core/BitScramble.h"
#include "core/CCommand.h"
#include "ipc/TcpSocketHolder.h"
#include "support/Eventually.h"
#include "support/RawLoopback.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CTcpConnection.h"
#include "transport/CarrierReconnectLogic.h"
#include "transport/ConnectionContainer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/ReconnectToSessionRecord.h"
#include "transport/RemoteSession.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace {

using rdasiolib::CTcpConnection;
using rdasiolib::IConnection;
using rdasiolib::RemoteSession;
using rdasiolib::TcpCarrier;
using rdhelper::CCommand;
using rdtest::Eventually;
using rdtest::RawListener;
using rdtest::RawSocket;

constexpr uint16_t kData = 90;

uint64_t ReadLittle(const std::string& bytes, std::size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

// Type, command number and clear payload of the next command on the socket.
std::string ReadFrame(const RawSocket& socket)
{
    const std::string header = socket.Receive(CCommand::V2HeaderSize);
    if (header.size() != CCommand::V2HeaderSize || ReadLittle(header, 0, 2) != CCommand::V2Magic)
        return "<no frame>";
    const uint16_t type = uint16_t(ReadLittle(header, 2, 2));
    const std::string wire = socket.Receive(ReadLittle(header, 4, 4));
    std::string payload = wire;
    if (CCommand::IsScrambledType(type))
        rdhelper::BitDescrambleCopy(reinterpret_cast<const uint8_t*>(wire.data()),
                                    reinterpret_cast<uint8_t*>(payload.data()), uint32_t(wire.size()));
    return std::to_string(type) + " #" + std::to_string(ReadLittle(header, 8, 4)) + " " + payload;
}

std::string DataFrame(uint32_t number, const std::string& payload)
{
    return std::to_string(kData) + " #" + std::to_string(number) + " " + payload;
}

// An outgoing session with a TCP carrier; connected to a raw peer when asked.
struct Client {
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<TcpCarrier> carrier;

    Client()
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) {
            return std::make_unique<rdasiolib::IProcessCommandHandler>(made);
        };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        session->setSessionType(RemoteSession::SessionType_KeepAliveConnection);
        session->AddPartnerFlags(RemoteSession::kPartnerFlagCommandsV2);
        carrier = std::make_shared<TcpCarrier>(session, session->GetStrand());
        session->AddCarrier(carrier);
    }
    void Connect(uint16_t port)
    {
        auto connection = std::make_shared<CTcpConnection>(IConnection::PortIndex5938, IConnection::Tcp);
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetReadBufferSize());
        ASSERT_EQ(rdtest::ConnectToLoopback(*connection, port), rdasiolib::ConnectResult_Connected);
        connection->StartReading();
    }
    void Send(const std::string& payload)
    {
        session->SendCmd(CCommand(kData, reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size())),
                         {}, {}, RemoteSession::kActiveCarrierSelector);
    }
    uint32_t TotalReconnects()
    {
        uint32_t total = 0;
        rdtest::RunOnStrand(session->GetStrand(), [&] { total = carrier->GetSendState().TotalReconnectCount; });
        return total;
    }
    void Finish()
    {
        session->EndAllCarriers(true);
        rdtest::SettleStrand(session->GetStrand());
    }
};

class AnswerOutOfTurnTest : public ::testing::TestWithParam<uint16_t> {};

// Only a reconnecting carrier asked for an answer: a stray or repeated one must neither write the
// unacknowledged commands a second time (a strict partner ends the carrier on a duplicate number)
// nor end a carrier whose connection is fine.
TEST_P(AnswerOutOfTurnTest, IsIgnoredWhileTheConnectionStands)
{
    RawListener listener;
    Client client;
    client.Connect(listener.Port());
    RawSocket peer = listener.Accept();
    client.Send("c1");
    EXPECT_EQ(ReadFrame(peer), DataFrame(1, "c1"));

    const auto payload = rdasiolib::ReconnectToSessionAnswerRecord::ToBytes(GetParam());
    const CCommand answer(rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER, payload.data(), uint32_t(payload.size()));
    rdtest::RunOnStrand(client.session->GetStrand(), [&] { client.carrier->ProcessReconnectToSessionAnswer(answer); });

    client.Send("c2");
    EXPECT_EQ(ReadFrame(peer), DataFrame(2, "c2")) << "c1 is not written again";
    EXPECT_FALSE(client.carrier->IsEnding());
    EXPECT_EQ(client.TotalReconnects(), 0u);

    peer.Reset();
    client.Finish();
    EXPECT_TRUE(Eventually([&] { return client.carrier->GetConnectionCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Results, AnswerOutOfTurnTest, ::testing::Values(uint16_t(1), uint16_t(2)));

// The wait's expiry can already be queued when the end cancels it; the attempt then sees a
// success code and must still leave the ended carrier alone.
TEST(ReconnectAfterEndTest, AWaitThatRanOutMakesNoConnectionForAnEndedCarrier)
{
    RawListener listener;
    Client client;
    client.Finish();
    ASSERT_TRUE(client.carrier->IsEnding());

    rdasiolib::CarrierReconnectLogic logic;
    std::atomic<bool> continued{false};
    rdtest::RunOnStrand(client.session->GetStrand(), [&] {
        logic.StartReconnectAsClientInternal(client.carrier, "127.0.0.1", listener.Port(), IConnection::PortIndex5938,
                                             IConnection::Tcp, [&continued] { continued = true; }, std::nullopt, {});
    });
    EXPECT_EQ(client.carrier->GetConnectionCount(), 0u);
    EXPECT_EQ(logic.GetAttemptCount(), 0u) << "no attempt was made";
    EXPECT_FALSE(continued);
}

} // namespace
