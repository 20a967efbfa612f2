#include "transport/Carrier.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "settings/Settings.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StreamCarrierLoopback.h"
#include "transport/AsioSettings.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/TransportSettings.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using rdasiolib::RemoteSession;
using rdhelper::CarrierType;
using rdhelper::CCommand;
using rdtest::Eventually;
using rdtest::FakeRemoteSession;
using rdtest::Frame;
using rdtest::StreamCarrierLoopback;
using rdtest::StreamCarrierPair;

constexpr uint32_t kOwnClientID = 0x0A0B0C0D;

std::string Le16(uint16_t value) { return {char(value & 0xFF), char(value >> 8)}; }
std::string Le32(uint32_t value) { return Le16(uint16_t(value)) + Le16(uint16_t(value >> 16)); }
std::string EndSessionPayload(uint16_t reason) { return Le16(4) + Le16(reason); }
std::string EndSessionFrame(uint32_t number, const std::string& payload)
{
    return rdtest::V2Frame(rdhelper::CMD_ENDSESSION, number, 0, CCommand::FlagNumbered, payload);
}

// The end as the session saw it: whether it came, with which flag, and whether it was graceful.
struct Ending {
    std::size_t count = 0;
    bool endFlag = false;
    bool graceful = false;
    bool operator==(const Ending&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Ending& ending)
    {
        return out << "{ended " << ending.count << ", flag " << ending.endFlag << ", graceful " << ending.graceful << "}";
    }
};
Ending EndingOf(const FakeRemoteSession& session)
{
    const auto removed = session.RemovedCarriers();
    if (removed.empty())
        return {};
    return {removed.size(), removed.front().endFlag, removed.front().state->GetShutdownGracefully()};
}
bool Ended(const FakeRemoteSession& session)
{
    return Eventually([&] { return !session.RemovedCarriers().empty(); });
}

// Keeps the one I/O worker busy, so that work queued meanwhile runs in order once it is let go.
class HeldWorker {
public:
    HeldWorker()
    {
        std::promise<void> entered;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&entered, released = m_Release.get_future()] {
            entered.set_value();
            released.wait();
        });
        entered.get_future().wait();
    }
    ~HeldWorker() { m_Release.set_value(); }

private:
    std::promise<void> m_Release;
};

class CarrierEndSessionTest : public ::testing::Test {
protected:
    CarrierEndSessionTest()
    {
        settings->SetProperty(rdhelper::Settings::kClientID, int32_t(kOwnClientID), true, rdhelper::ChangedByUser);
        rdasiolib::SetTransportSettings(settings);
    }
    ~CarrierEndSessionTest() override { rdasiolib::SetTransportSettings(nullptr); }

    // A carrier of an incoming session facing a raw peer; with `endSession` the session IDs have
    // been exchanged. Its session dispatches to the command handler.
    static std::unique_ptr<StreamCarrierLoopback> Link(bool endSession, bool v2 = true)
    {
        auto link = std::make_unique<StreamCarrierLoopback>(StreamCarrierLoopback::MakeCarrier(v2));
        link->session->SetSessionIDExchanged(endSession);
        link->session->m_Dispatch = true;
        return link;
    }
    void Advance(StreamCarrierLoopback& link, std::chrono::milliseconds step)
    {
        clock.Advance(uint64_t(step.count()));
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        link.Settle();
    }
    int LogCount(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
};

TEST_F(CarrierEndSessionTest, TwoSessionsEndGracefullyThroughEndSessionDisconnectAndAck)
{
    StreamCarrierPair pair(true, true);
    pair.second.carrier->Disconnect(7);
    ASSERT_TRUE(pair.BothEnded());
    pair.Settle();
    for (StreamCarrierPair::Side* side : {&pair.first, &pair.second}) {
        EXPECT_EQ(EndingOf(*side->session), (Ending{1, true, true}));
        EXPECT_EQ(side->session->RemovedCarriers().front().state->GetEndReason(), 7u);
    }
    EXPECT_EQ(pair.first.session->ProcessedTypes(), (std::vector<uint16_t>{rdhelper::CMD_ENDSESSION, rdhelper::CMD_ACK}));
    EXPECT_EQ(pair.second.session->ProcessedTypes(), (std::vector<uint16_t>{rdhelper::CMD_DISCONNECT}));
    EXPECT_EQ(pair.first.session->m_Handler.PartnerEnds(),
              (std::vector<std::pair<CarrierType, uint32_t>>{{CarrierType::Router, 7}}));
    EXPECT_TRUE(pair.second.session->m_Handler.PartnerEnds().empty());
}

TEST_F(CarrierEndSessionTest, BothSidesStartingAtOnceAcknowledgeEachOtherAndEndGracefully)
{
    StreamCarrierPair pair(true, true);
    {
        HeldWorker held;
        pair.first.carrier->Disconnect(7);
        pair.second.carrier->Disconnect(8);
    }
    ASSERT_TRUE(pair.BothEnded());
    pair.Settle();
    for (StreamCarrierPair::Side* side : {&pair.first, &pair.second}) {
        EXPECT_EQ(EndingOf(*side->session), (Ending{1, true, true}));
        EXPECT_EQ(side->session->ProcessedTypes(), (std::vector<uint16_t>{rdhelper::CMD_ENDSESSION, rdhelper::CMD_ACK}));
        EXPECT_TRUE(side->session->m_Handler.PartnerEnds().empty());
    }
    EXPECT_EQ(LogCount("IProcessCommandHandler[4711]::CmdEndSession(): Received CMD_ENDSESSION with reason: 7"), 1);
    EXPECT_EQ(LogCount("IProcessCommandHandler[4711]::CmdEndSession(): Received CMD_ENDSESSION with reason: 8"), 1);
}

TEST_F(CarrierEndSessionTest, WithoutTheHandshakeOneFinalCommandEndsTheCarrierOnceWritten)
{
    struct Row {
        uint32_t reason;
        uint16_t type;
        std::string payload;
        bool endFlag;
    };
    const std::vector<Row> rows = {
        {5, rdhelper::CMD_TIMEOUT, "", false},
        {6, rdhelper::CMD_TIMEOUT, "", false},
        {7, rdhelper::CMD_DISCONNECT, Le32(kOwnClientID), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        auto link = Link(false);
        link->carrier->Disconnect(row.reason);
        const std::vector<Frame> frames = link->ReadFrames(1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, row.type);
        EXPECT_EQ(frames[0].payload, row.payload);
        ASSERT_TRUE(Ended(*link->session));
        EXPECT_EQ(EndingOf(*link->session), (Ending{1, row.endFlag, false}));
    }
}

TEST_F(CarrierEndSessionTest, TheAnsweringSideSendsItsClientIDAndEndsOnceItsDisconnectIsAcknowledged)
{
    auto link = Link(true);
    link->PeerSends(EndSessionFrame(1, EndSessionPayload(9)), 1);
    std::vector<Frame> frames = link->ReadFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, rdhelper::CMD_DISCONNECT);
    EXPECT_EQ(frames[0].payload, Le32(kOwnClientID));
    EXPECT_EQ(frames[0].ack, 1u);
    EXPECT_EQ(link->session->m_Handler.PartnerEnds(),
              (std::vector<std::pair<CarrierType, uint32_t>>{{CarrierType::Router, 9}}));

    // A repeat is only logged.
    link->PeerSends(EndSessionFrame(2, EndSessionPayload(9)), 2);
    EXPECT_TRUE(link->ArrivedFrames().empty());
    EXPECT_EQ(link->session->m_Handler.PartnerEnds().size(), 1u);
    EXPECT_EQ(LogCount("IProcessCommandHandler[4711]::CmdEndSession(): EndRemoteSession was received again! ClientID: "), 1);
    EXPECT_TRUE(link->session->RemovedCarriers().empty());

    link->peer.Send(rdtest::AckFrame(frames[0].number));
    ASSERT_TRUE(Ended(*link->session));
    EXPECT_EQ(EndingOf(*link->session), (Ending{1, true, true}));
    EXPECT_EQ(link->session->RemovedCarriers().front().state->GetEndReason(), 9u);
}

TEST_F(CarrierEndSessionTest, ASilentPartnerIsGivenTwentySecondsAndASecondDisconnectDoesNothing)
{
    auto link = Link(true);
    link->carrier->Disconnect(7);
    link->carrier->Disconnect(3);
    const std::vector<Frame> frames = link->ReadFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, rdhelper::CMD_ENDSESSION);
    EXPECT_EQ(frames[0].payload, EndSessionPayload(7));
    // The frame can arrive before the step that sent it has armed the timer.
    link->Settle();

    Advance(*link, std::chrono::milliseconds(19999));
    EXPECT_TRUE(link->session->RemovedCarriers().empty());
    EXPECT_TRUE(link->ArrivedFrames().empty());
    Advance(*link, std::chrono::milliseconds(1));
    ASSERT_TRUE(Ended(*link->session));
    EXPECT_EQ(EndingOf(*link->session), (Ending{1, true, false}));
    EXPECT_EQ(LogCount("IProcessCommandHandler[4711]::HandleShutdownTimer(): Timeout (20 s) reached, ID: 0, IP: "), 1);
    EXPECT_EQ(LogCount("SupportsCCmdV2: 1, Reason: 7/7, SupportsEndSession: 1, EndSessionWasRecv: 0, FinalCmdWasAck: 0, "
                       "FinalAckWasSent: 0"),
              1);
}

TEST_F(CarrierEndSessionTest, AnEndSessionOfThreeBytesIsIgnored)
{
    auto link = Link(true);
    link->PeerSends(EndSessionFrame(1, Le16(4) + std::string(1, '\x07')), 1);
    EXPECT_EQ(LogCount("ProcessCommandHandler::CmdEndSession(). sData is too short"), 1);
    EXPECT_FALSE(link->carrier->IsEndSessionReceived());
    EXPECT_FALSE(link->carrier->IsShutdownStarted());
    EXPECT_TRUE(link->session->m_Handler.PartnerEnds().empty());
    EXPECT_TRUE(link->ArrivedFrames().empty());
}

TEST_F(CarrierEndSessionTest, ATcpCarrierWithoutAnOpenSocketEndsAtOnceWithoutTheExchange)
{
    const std::vector<std::pair<const char*, void (*)(StreamCarrierLoopback&)>> rows = {
        // Closed, and the connection not yet gone from the carrier: both happen behind the disconnect.
        {"closed socket",
         [](StreamCarrierLoopback& link) {
             rdtest::RunOnStrand(link.connection->GetStrand(), [&] {
                 link.connection->GetSocket().socket.close();
                 link.carrier->Disconnect(7);
             });
         }},
        {"no connection",
         [](StreamCarrierLoopback& link) {
             link.OnStrand([&] {
                 link.carrier->DetachConnections();
                 link.carrier->Disconnect(7);
             });
         }},
    };
    for (const auto& [name, disconnect] : rows) {
        SCOPED_TRACE(name);
        auto link = Link(true);
        disconnect(*link);
        link->Settle();
        EXPECT_EQ(EndingOf(*link->session), (Ending{1, true, false}));
        EXPECT_TRUE(link->carrier->IsShutdownStarted());
        EXPECT_FALSE(link->carrier->IsEndSessionSent());
        EXPECT_EQ(link->session->m_Handler.m_ReconnectsStarted, 0);
        EXPECT_TRUE(link->ArrivedFrames().empty());
    }
}

} // namespace
