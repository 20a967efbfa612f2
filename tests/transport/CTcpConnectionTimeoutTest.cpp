#include "transport/CTcpConnection.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TcpConnectionFixture.h"

#include <gtest/gtest.h>

using namespace rdasiolib;
using rdtest::Eventually;
using rdtest::Pending;
using rdtest::PeerEnded;

namespace {

boost::asio::io_context& TimeoutService() { return *rdhelper::CIOService::GetIOService(); }

// The test clock moves on, and whatever fell due has run on the connection's strand.
void Pass(rdplatform::ScopedManualClock& clock, uint64_t milliseconds, IConnection& connection)
{
    clock.Advance(milliseconds);
    rdtest::RunDueTimers(TimeoutService());
    rdtest::DrainStrand(connection);
}

std::string KeepAliveBeepFrame()
{
    std::vector<uint8_t> frame;
    rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP).WriteV1ToBuffer(frame);
    return std::string(frame.begin(), frame.end());
}

struct Watched : rdtest::TcpConnectionPair {
    rdtest::RawListener listener;
    // Outgoing: connected to a raw listener; incoming: accepted from a raw client. Reading either way.
    Watched(RemoteSession::Direction direction, RemoteSession::RemoteSessionType type, bool shortIdle = false)
    {
        Attach(direction, type);
        carrier->m_ShortIdle = shortIdle;
        if (direction == RemoteSession::Dir_Outgoing) {
            EXPECT_EQ(ConnectOutgoing(listener), ConnectResult_Connected);
            connection->StartReading();
        } else {
            AcceptIncoming();
        }
        rdtest::DrainStrand(*connection);
    }
};

} // namespace

TEST(CTcpConnectionTimeoutTest, IdleTimeOutFollowsTheSessionsDirectionAndType)
{
    using S = RemoteSession;
    struct Row {
        bool attached;
        S::Direction direction;
        S::RemoteSessionType type;
        bool shortIdle;
        int seconds;
    };
    const Row rows[] = {
        {false, S::Dir_Outgoing, S::SessionType_RoutingSession, true, 120},
        {true, S::Dir_Outgoing, S::SessionType_RoutingSession, true, 5},
        {true, S::Dir_Outgoing, S::SessionType_KeepAliveConnection, true, 55},
        {true, S::Dir_Outgoing, S::SessionType_MasterConnect, false, 55},
        {true, S::Dir_Incoming, S::SessionType_RoutingSession, true, 25},
        {true, S::Dir_Incoming, S::SessionType_KeepAliveConnection, false, 120},
        {true, S::Dir_Unknown, S::SessionType_Unknown, true, 25},
        {true, S::Dir_Unknown, S::SessionType_Unknown, false, 120},
    };
    for (const Row& row : rows) {
        rdtest::TcpConnectionPair pair;
        pair.Attach(row.direction, row.type, row.attached);
        pair.carrier->m_ShortIdle = row.shortIdle;
        rdtest::DrainStrand(*pair.connection);
        EXPECT_EQ(pair.connection->GetIdleTimeout(), std::chrono::seconds(row.seconds))
            << row.attached << " " << row.direction << " " << row.type << " " << row.shortIdle;
    }
}

TEST(CTcpConnectionTimeoutTest, SilentRoutingPeerGetsABeepAfterFiveSecondsAndIsStoppedEightSecondsLater)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    rdplatform::ScopedManualClock clock;
    Watched w(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_RoutingSession);
    Pass(clock, 4900, *w.connection);
    EXPECT_EQ(Pending(w.peer), "");
    Pass(clock, 200, *w.connection);
    EXPECT_EQ(w.peer.Receive(KeepAliveBeepFrame().size()), KeepAliveBeepFrame());
    EXPECT_EQ(w.carrier->SentTypes(), std::vector<uint16_t>{rdhelper::CMD_KEEPALIVEBEEP});

    Pass(clock, 7800, *w.connection);
    EXPECT_FALSE(PeerEnded(w.peer));
    Pass(clock, 200, *w.connection);
    EXPECT_TRUE(w.peer.WaitForEnd());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "   CTcpConnection[" + std::to_string(w.connection->GetConnectionId()) +
                                                       "]::KeepAliveBeepTimerHandler(): No KeepAliveBeepAnswer was "
                                                       "sent. Stopping connection."),
              1);
}

TEST(CTcpConnectionTimeoutTest, AnsweredBeepKeepsTheConnectionAndRestartsTheWatch)
{
    rdplatform::ScopedManualClock clock;
    Watched w(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_KeepAliveConnection);
    Pass(clock, 54900, *w.connection);
    EXPECT_EQ(Pending(w.peer), "");
    Pass(clock, 200, *w.connection);
    EXPECT_EQ(w.peer.Receive(KeepAliveBeepFrame().size()), KeepAliveBeepFrame());

    Pass(clock, 7000, *w.connection);
    w.peer.Send(KeepAliveBeepFrame());  // the answer; the carrier cancels the beep timer when it reads it
    ASSERT_TRUE(w.carrier->WaitForReceived(KeepAliveBeepFrame().size()));
    w.connection->CancelKeepAliveBeepTimer();
    rdtest::DrainStrand(*w.connection);

    Pass(clock, 54900, *w.connection);
    EXPECT_FALSE(PeerEnded(w.peer));
    EXPECT_EQ(Pending(w.peer), "");
    Pass(clock, 200, *w.connection);
    EXPECT_EQ(w.peer.Receive(KeepAliveBeepFrame().size()), KeepAliveBeepFrame()) << "the second beep, 55 s after the answer";
    EXPECT_EQ(w.carrier->SentTypes().size(), 2u);
}

TEST(CTcpConnectionTimeoutTest, IdleIncomingConnectionIsStoppedWithoutABeep)
{
    for (const bool shortIdle : {false, true}) {
        rdplatform::ScopedManualClock clock;
        Watched w(RemoteSession::Dir_Incoming, RemoteSession::SessionType_KeepAliveConnection, shortIdle);
        const uint64_t limit = shortIdle ? 25000 : 120000;
        Pass(clock, limit - 100, *w.connection);
        EXPECT_FALSE(PeerEnded(w.peer));
        Pass(clock, 200, *w.connection);
        EXPECT_TRUE(w.peer.WaitForEnd()) << shortIdle;
        EXPECT_TRUE(w.carrier->SentTypes().empty());
    }
}

TEST(CTcpConnectionTimeoutTest, EveryReadRestartsTheIdleTimeOut)
{
    rdplatform::ScopedManualClock clock;
    Watched w(RemoteSession::Dir_Incoming, RemoteSession::SessionType_KeepAliveConnection);
    std::size_t received = 0;
    // Reads at 100 s and 150 s: the time-out falls 120 s after the last one, not after the first.
    for (const uint64_t step : {100000u, 50000u}) {
        Pass(clock, step, *w.connection);
        w.peer.Send(KeepAliveBeepFrame());
        received += KeepAliveBeepFrame().size();
        ASSERT_TRUE(w.carrier->WaitForReceived(received));
        rdtest::DrainStrand(*w.connection);
    }
    Pass(clock, 119900, *w.connection);
    EXPECT_FALSE(PeerEnded(w.peer));
    Pass(clock, 200, *w.connection);
    EXPECT_TRUE(w.peer.WaitForEnd());
}

TEST(CTcpConnectionTimeoutTest, AfterTheEndSessionWasSentATimeOutStopsWithoutABeep)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    rdplatform::ScopedManualClock clock;
    Watched w(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_RoutingSession);
    w.carrier->m_EndSessionSent = true;
    Pass(clock, 5100, *w.connection);
    EXPECT_TRUE(w.peer.WaitForEnd());
    EXPECT_TRUE(w.carrier->SentTypes().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "::HandleTimeOut(): Connection TimedOut"), 1);
}

// A read parked behind the session's read gate leaves the line quiet on purpose: no beep, no
// stop, however long; the gate's opening reads what came meanwhile and the watch starts again.
TEST(CTcpConnectionTimeoutTest, AReadParkedBehindTheReadGateNeitherBeepsNorStops)
{
    rdplatform::ScopedManualClock clock;
    Watched w(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_RoutingSession);
    const std::shared_ptr<ReadGate> gate = w.connection->GetRemoteSession()->GetReadGate();
    gate->Hold();
    w.peer.Send("first");
    ASSERT_TRUE(w.carrier->WaitForReceived(5));
    rdtest::DrainStrand(*w.connection);
    w.peer.Send("second");
    for (int second = 0; second < 60; ++second)
        Pass(clock, 1000, *w.connection);
    EXPECT_EQ(Pending(w.peer), "");
    EXPECT_FALSE(PeerEnded(w.peer));
    EXPECT_TRUE(w.carrier->SentTypes().empty());
    EXPECT_EQ(w.carrier->Received(), "first");

    gate->Release();
    ASSERT_TRUE(w.carrier->WaitForReceived(11));
    rdtest::DrainStrand(*w.connection);
    EXPECT_EQ(w.carrier->Received(), "firstsecond");
    Pass(clock, 5100, *w.connection);
    EXPECT_EQ(w.peer.Receive(KeepAliveBeepFrame().size()), KeepAliveBeepFrame()) << "watched again once it reads";
}
