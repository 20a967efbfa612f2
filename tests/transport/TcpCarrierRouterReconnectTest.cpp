// A keep-alive session made by the connection factory loses its connection to the fake router
// and reconnects; the router's answer to the reattach request decides whether it goes on.
#include "transport/TcpCarrier.h"

#include "core/CCommand.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/HexBytes.h"
#include "support/TcpConnectionFixture.h"
#include "transport/Carrier.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/IConnection.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/ReconnectToSessionRecord.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace {

using rdasiolib::IConnection;
using rdasiolib::RemoteSession;
using rdtest::Eventually;
using rdtest::FakeRouter;

constexpr uint16_t kRouterRandomPart = 0x1234;

class ReconnectingHandler : public rdasiolib::IProcessCommandHandler {
public:
    ReconnectingHandler(RemoteSession& session, std::shared_ptr<std::atomic<int>> succeeded)
        : IProcessCommandHandler(session), m_Succeeded(std::move(succeeded))
    {
    }
    bool MayReconnect() override { return true; }
    void ReconnectSucceeded() override { ++*m_Succeeded; }

private:
    const std::shared_ptr<std::atomic<int>> m_Succeeded;
};

std::string Little32(uint32_t value)
{
    return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

class RouterReconnectTest : public ::testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [succeeded = succeeded](RemoteSession& made) {
            return std::make_unique<ReconnectingHandler>(made, succeeded);
        };
        factories.carrierProducerContainer = rdasiolib::CreateDefaultCarrierProducerContainer;
        connection = IConnection::CreateConnection(IConnection::Tcp, RemoteSession::SessionType_MainKeepAliveConnection,
                                                   factories);
        ASSERT_TRUE(connection);
        session = connection->GetRemoteSession();
        carrier = session->GetCarrierByIndex(RemoteSession::kRouterSlot);
        // The session ID went both ways and the router said it may reconnect.
        session->SetSessionID(number, kRouterRandomPart);
        session->SetSessionIDExchanged(true);
        session->AddPartnerFlags(RemoteSession::kPartnerFlagReconnect);
        ASSERT_EQ(rdtest::ConnectToLoopback(*connection, router->Port()), rdasiolib::ConnectResult_Connected);
        connection->StartReading();
        ASSERT_NE(router->WaitForLink(0), nullptr);
    }
    // Every connection of the carrier, the reconnect's too, has closed before the test ends.
    void TearDown() override
    {
        if (session) {
            session->EndAllCarriers(true);
            EXPECT_TRUE(Eventually([&] { return session->IsEnded(); }));
        }
        // The graceful stop of a connection waits for the router to close its end.
        router.reset();
        if (carrier) {
            EXPECT_TRUE(Eventually([&] { return carrier->GetConnectionCount() == 0; }));
        }
        if (connection)
            rdtest::DrainStrand(*connection);
    }

    rdplatform::ScopedManualClock clock;
    std::optional<FakeRouter> router{std::in_place};
    const uint32_t number = RemoteSession::kFirstSessionID + 0x4711;
    std::shared_ptr<std::atomic<int>> succeeded = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<IConnection> connection;
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<rdasiolib::Carrier> carrier;
};

TEST_P(RouterReconnectTest, TheAnswerToTheReattachRequestDecides)
{
    const uint16_t result = GetParam();
    router->AnswerReconnects(result);
    router->WaitForLink(0)->Break();

    // The first attempt does not wait: a new connection asks to be reattached to the session.
    ASSERT_NE(router->WaitForLink(1), nullptr);
    ASSERT_TRUE(router->WaitForCommands(1, rdhelper::CMD_RECONNECT_TO_SESSION));
    const auto request = router->CommandsOf(rdhelper::CMD_RECONNECT_TO_SESSION).front();
    EXPECT_EQ(request.link, 1u);
    EXPECT_EQ(request.payload, rdtest::FromHex("08 00 34 12") + Little32(number));

    if (result == rdasiolib::ReconnectToSessionAnswerRecord::kResultReattached) {
        ASSERT_TRUE(Eventually([&] { return *succeeded == 1; }));
        session->SendCmd(rdhelper::CCommand(90), {}, {}, RemoteSession::kActiveCarrierSelector);
        ASSERT_TRUE(router->WaitForCommands(1, 90));
        EXPECT_EQ(router->CommandsOf(90).front().link, 1u) << "the session goes on over the new connection";
        EXPECT_NE(session->GetCarrierByIndex(RemoteSession::kRouterSlot), nullptr);
    } else {
        EXPECT_TRUE(Eventually([&] { return session->IsEnded(); })) << "answer " << result << " ends the carrier";
        EXPECT_TRUE(router->WaitForLinkEnd(1));
        EXPECT_EQ(*succeeded, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, RouterReconnectTest, ::testing::Values(uint16_t(1), uint16_t(2), uint16_t(0), uint16_t(7)));

} // namespace
