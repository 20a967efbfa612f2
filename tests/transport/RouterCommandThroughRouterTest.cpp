// This client's router connection against the fake router, with another client on the router
// played by the test: router commands and their answers travel between the two IDs.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/RCmdAckMap.h"
#include "core/RouterCmd.h"
#include "ipc/CIOService.h"
#include "network/RouterCommandHandlerRelayClient.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/AsioSettings.h"
#include "transport/CKeepAliveChannel.h"
#include "transport/CProcessCommandHandlerKeepAlive.h"
#include "transport/CRouterCommandHandlerSend.h"
#include "transport/CTcpConnection.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrier.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace {

using rdasiolib::CProcessCommandHandlerKeepAlive;
using rdasiolib::RemoteSession;
using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::RouterCmdHeader;
using rdtest::FakeRouter;

constexpr uint32_t kRoutedOwnId = 1001;
constexpr uint32_t kRoutedPeerId = 2002;
constexpr uint16_t kWholeWithAnswers = 15;

// The keep-alive channel of this client: what it is handed goes out on the router connection.
class SessionChannel : public rdasiolib::CKeepAliveChannel {
public:
    explicit SessionChannel(std::shared_ptr<RemoteSession> session) : m_Session(std::move(session)) {}
    void SendCmds(const std::vector<CCommand>& commands, uint32_t) override
    {
        m_Session->SendCmds(commands, {}, {}, RemoteSession::kActiveCarrierSelector);
    }

private:
    std::shared_ptr<RemoteSession> m_Session;
};

struct AckSeen {
    rdrcmd::AckResult result;
    uint32_t sender;
};

// The record a router command carried, read from its one chunk.
std::optional<BCommand> RecordIn(const CCommand& chunk)
{
    rdhelper::RouterCmd pieces;
    BCommand record;
    if (!pieces.AddCCommand(chunk) || !pieces.DeserializeBCmd(record))
        return std::nullopt;
    return record;
}

class RouterCommandThroughRouterTest : public ::testing::Test {
protected:
    RouterCommandThroughRouterTest()
    {
        settings->SetProperty(L"ClientID", int32_t(kRoutedOwnId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        rdnetwork::RouterCommandHandlerRelayFactoryClient::Install();
        rdasiolib::CRouterCommandHandlerSendFactory::Install();
        router.RelayRouterCommands();

        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) {
            auto none = [](const std::shared_ptr<RemoteSession>&) {};
            return std::make_unique<CProcessCommandHandlerKeepAlive>(made, none, none, none, none, none);
        };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        session->setSessionType(RemoteSession::SessionType_MainKeepAliveConnection);
        rdasiolib::CKeepAliveChannel::SetInstance(std::make_shared<SessionChannel>(session));
        auto* handler = static_cast<CProcessCommandHandlerKeepAlive*>(session->GetProcessCommandHandler());

        carrier = std::make_shared<rdasiolib::TcpCarrier>(session, session->GetStrand());
        session->AddCarrier(carrier);
        connection = std::make_shared<rdasiolib::CTcpConnection>(rdasiolib::IConnection::PortIndex5938,
                                                                  rdasiolib::IConnection::Tcp);
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetReadBufferSize());
        connection->Connect(
            "127.0.0.1", router.Port(), std::nullopt,
            [self = session, handler](rdasiolib::ConnectResult result) {
                self->GetStrand().Dispatch([self, handler, result] { handler->HandleKeepAliveConnect(result, self); });
            },
            rdasiolib::IConnection::ConnectTimeoutSeconds);
    }
    ~RouterCommandThroughRouterTest() override
    {
        rdtest::CloseAndEnd(*connection, *session);
        rdhelper::RCmdAckMap::ClearAll();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        rdasiolib::CKeepAliveChannel::SetInstance(nullptr);
        rdasiolib::CRouterCommandHandlerSendFactory::SetInstance(nullptr);
        rdasiolib::CRouterCommandHandlerRelayFactory::SetInstance(nullptr);
        rdasiolib::SetTransportSettings(nullptr);
    }

    // Sends a record to `target` from this client and returns what answered it.
    std::future<AckSeen> SendWaiting(uint32_t target, const BCommand& record)
    {
        auto seen = std::make_shared<std::promise<AckSeen>>();
        std::future<AckSeen> answered = seen->get_future();
        rdasiolib::CRouterCommandHandlerSendFactory::Get()->Create(nullptr)->Send(
            target, record,
            [seen](rdrcmd::AckResult result, uint32_t sender, const rdhelper::ByteArrayTuple&) {
                seen->set_value({result, sender});
            },
            std::chrono::seconds(12));
        return answered;
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    FakeRouter router;
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<rdasiolib::TcpCarrier> carrier;
    std::shared_ptr<rdasiolib::CTcpConnection> connection;
};

TEST_F(RouterCommandThroughRouterTest, CommandsAndAcknowledgementsTravelBetweenTwoIds)
{
    rdtest::FakeRouterPeer peer(router.Port(), kRoutedPeerId);
    ASSERT_TRUE(router.WaitForClient(kRoutedOwnId));
    ASSERT_TRUE(router.WaitForClient(kRoutedPeerId));
    ASSERT_TRUE(rdtest::Eventually([&] { return session->PartnerHasFlag4(); }));

    // The peer's transport command reaches this client, which acknowledges it as handled.
    std::vector<uint8_t> okRecord(6);
    rdhelper::WriteLittleEndian(okRecord.data(), uint16_t{rdhelper::CMD_OK});
    std::vector<CCommand> toUs = rdhelper::RouterCmd::MakeCCommands(okRecord.data(), 6, kRoutedOwnId, kRoutedPeerId,
                                                                    RouterCmdHeader::Content_CCommand, {}, {});
    rdhelper::WriteLittleEndian(toUs[0].GetData() + 20, kWholeWithAnswers);
    const uint32_t sentId = RouterCmdHeader::Read(toUs[0].GetData()).commandId;
    peer.Send(toUs[0]);
    const std::optional<CCommand> ack = peer.Next(rdhelper::CMD_ROUTERCMD);
    ASSERT_TRUE(ack);
    const RouterCmdHeader ackHeader = RouterCmdHeader::Read(ack->GetData());
    EXPECT_EQ(ackHeader.senderId, kRoutedOwnId);
    EXPECT_EQ(ackHeader.targetId, kRoutedPeerId);
    const std::optional<BCommand> ackRecord = RecordIn(*ack);
    ASSERT_TRUE(ackRecord);
    EXPECT_EQ(ackRecord->ToString(), L"CC=11 CT=1");
    EXPECT_EQ(ackRecord->GetParamU32(1).value, sentId);
    EXPECT_EQ(ackRecord->GetParamU32(3).value, 1u);

    // This client's record reaches the peer, whose acknowledgement reaches the waiting sender.
    std::future<AckSeen> answered = SendWaiting(kRoutedPeerId, BCommand(13, 7));
    const std::optional<CCommand> toPeer = peer.Next(rdhelper::CMD_ROUTERCMD);
    ASSERT_TRUE(toPeer);
    const RouterCmdHeader header = RouterCmdHeader::Read(toPeer->GetData());
    EXPECT_EQ(header.flags, kWholeWithAnswers);
    EXPECT_EQ(header.senderId, kRoutedOwnId);
    ASSERT_TRUE(RecordIn(*toPeer));
    EXPECT_EQ(RecordIn(*toPeer)->ToString(), L"CC=7 CT=13");
    BCommand peerAck(1, 11);
    peerAck.SetParamU32(1, header.commandId);
    peerAck.SetParamU32(2, header.targetId);
    peerAck.SetParamU32(3, 1);
    peer.Send(rdhelper::RouterCmd::MakeCCommandsFromBCommand(peerAck, kRoutedOwnId, kRoutedPeerId, {}, {}).at(0));
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const AckSeen seen = answered.get();
    EXPECT_EQ(seen.result, rdrcmd::AckResult_Success);
    EXPECT_EQ(seen.sender, kRoutedPeerId);
}

TEST_F(RouterCommandThroughRouterTest, AnUnknownIdIsAnsweredWithNoRoute)
{
    ASSERT_TRUE(router.WaitForClient(kRoutedOwnId));
    ASSERT_TRUE(rdtest::Eventually([&] { return session->PartnerHasFlag4(); }));
    std::future<AckSeen> answered = SendWaiting(3003, BCommand(13, 7));
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const AckSeen seen = answered.get();
    EXPECT_EQ(seen.result, rdrcmd::AckResult_NoRoute);
    EXPECT_EQ(seen.sender, FakeRouter::kRouterClientId);
}

// A service at an ID of the routing network answers in its acknowledgement; a record it does not
// know is acknowledged as not handled.
TEST_F(RouterCommandThroughRouterTest, AServedIdAnswersInItsAcknowledgement)
{
    constexpr uint32_t kServiceId = 14;
    router.ServeID(kServiceId, [](uint32_t sender, const BCommand& record) -> std::optional<BCommand> {
        if (record.GetType() != 13)
            return std::nullopt;
        BCommand answer(14, 7);
        answer.SetParamU32(1, sender);
        return answer;
    });
    ASSERT_TRUE(router.WaitForClient(kRoutedOwnId));
    ASSERT_TRUE(rdtest::Eventually([&] { return session->PartnerHasFlag4(); }));
    const auto ask = [&](uint8_t type) {
        auto seen = std::make_shared<std::promise<std::pair<AckSeen, BCommand>>>();
        std::future<std::pair<AckSeen, BCommand>> answered = seen->get_future();
        rdasiolib::CRouterCommandHandlerSendFactory::Get()->Create(nullptr)->Send(
            kServiceId, BCommand(type, 7),
            [seen](rdrcmd::AckResult result, uint32_t sender, const rdhelper::ByteArrayTuple& payload) {
                seen->set_value({{result, sender}, payload.empty() ? BCommand() : BCommand::FromBuffer(payload)});
            },
            std::chrono::seconds(12));
        EXPECT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return answered.get();
    };
    const auto [known, answer] = ask(13);
    EXPECT_EQ(known.result, rdrcmd::AckResult_Success);
    EXPECT_EQ(known.sender, kServiceId);
    EXPECT_EQ(answer.ToString(), L"CC=7 CT=14");
    EXPECT_EQ(answer.GetParamU32(1).value, kRoutedOwnId);
    const auto unknown = ask(12).first;
    EXPECT_EQ(unknown.result, rdrcmd::AckResult_NotHandled);
    EXPECT_EQ(unknown.sender, kServiceId);
}

} // namespace
