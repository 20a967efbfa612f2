#include "transport/KeepAliveSession.h"

#include "core/CCommand.h"
#include "ipc/CStrand.h"
#include "support/Eventually.h"
#include "support/KeepAliveSessionDoubles.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/AsioLibError.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::KeepAliveSession;
using rdhelper::CCommand;
using rdtest::HeldKeepAliveConnection;
using Figures = KeepAliveSession::QueueFigures;
using Lengths = std::vector<std::vector<uint32_t>>;

constexpr uint32_t kMiB = 1048576;

CCommand Sized(uint32_t length, uint16_t type = rdhelper::CMD_ROUTERCMD)
{
    const std::vector<uint8_t> bytes(length, uint8_t(type));
    return CCommand(type, bytes.data(), length);
}

const boost::system::error_code kNoAckSupport = rdasiolib::error::make_error_code(rdasiolib::error::ack_handler_needs_v2);

// A keep-alive session, ready to send, bound to a session whose carrier holds every batch.
class KeepAliveSessionTest : public ::testing::Test {
protected:
    KeepAliveSessionTest() { Bind(first); }
    ~KeepAliveSessionTest() override { Settle(); }

    void Bind(const HeldKeepAliveConnection& connection)
    {
        rdtest::RunOnStrand(keepAlive->GetStrand(), [&] { keepAlive->SetRemoteSession(connection.session); });
    }
    // The keep-alive session's work, the remote sessions' and the completions all ran.
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            rdtest::SettleStrand(keepAlive->GetStrand());
            rdtest::SettleStrand(first.session->GetStrand());
            rdtest::SettleStrand(second.session->GetStrand());
        }
    }
    void Send(const std::vector<uint32_t>& lengths, bool resend = true)
    {
        std::vector<CCommand> commands;
        for (uint32_t length : lengths)
            commands.push_back(Sized(length));
        keepAlive->SendCommands(std::move(commands), resend);
        Settle();
    }
    Figures Queue()
    {
        Figures figures;
        rdtest::RunOnStrand(keepAlive->GetStrand(), [&] { figures = keepAlive->GetQueueFigures(); });
        return figures;
    }
    void Write(std::size_t batch, const boost::system::error_code& error = {})
    {
        first.carrier->Write(batch, error);
        Settle();
    }
    void Ack(std::size_t batch, const boost::system::error_code& error = {})
    {
        first.carrier->Ack(batch, error);
        Settle();
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::ReadyKeepAliveSession> keepAlive = std::make_shared<rdtest::ReadyKeepAliveSession>();
    HeldKeepAliveConnection first = HeldKeepAliveConnection::Make();
    HeldKeepAliveConnection second = HeldKeepAliveConnection::Make();
};

TEST_F(KeepAliveSessionTest, ABatchTakesEntriesInOrderWhileTheyFitTheMegabyteWindow)
{
    struct Row {
        const char* name;
        std::vector<uint32_t> queued;
        Lengths firstBatch;
    };
    const std::vector<Row> rows = {
        {"one entry of the whole window", {kMiB, 1}, {{kMiB}}},
        {"two that fill it exactly", {kMiB / 2, kMiB / 2, 1}, {{kMiB / 2, kMiB / 2}}},
        {"32 entries of 32 KiB", std::vector<uint32_t>(33, 32768), {std::vector<uint32_t>(32, 32768)}},
        {"an entry that does not fit ends the batch", {2, kMiB, 1}, {{2}}},
        {"one byte still fits behind 1 MiB - 1", {kMiB - 1, 1, 1}, {{kMiB - 1, 1}}},
    };
    for (const Row& row : rows) {
        auto held = HeldKeepAliveConnection::Make();
        keepAlive = std::make_shared<rdtest::ReadyKeepAliveSession>();
        Bind(held);
        keepAlive->SendCommands(
            [&] {
                std::vector<CCommand> commands;
                for (uint32_t length : row.queued)
                    commands.push_back(Sized(length));
                return commands;
            }(),
            true);
        rdtest::SettleStrand(keepAlive->GetStrand());
        rdtest::SettleStrand(held.session->GetStrand());
        EXPECT_EQ(held.carrier->Lengths(), row.firstBatch) << row.name;
        // A full window hands nothing more over, also when more is queued.
        keepAlive->SendCommand(Sized(1), true);
        rdtest::SettleStrand(keepAlive->GetStrand());
        rdtest::SettleStrand(held.session->GetStrand());
        EXPECT_EQ(held.carrier->BatchCount(), 1u) << row.name;
        rdtest::RunOnStrand(keepAlive->GetStrand(), [&] { keepAlive->ResetRemoteSession(); });
    }
}

TEST_F(KeepAliveSessionTest, AWrittenBatchFreesTheWindowAndTheRestFollowsInOrder)
{
    Send({kMiB - 10, 20, 30});
    EXPECT_EQ(first.carrier->Lengths(), (Lengths{{kMiB - 10}}));
    EXPECT_EQ(Queue(), (Figures{3, kMiB + 40, kMiB - 10, 0, 0, 1}));

    Write(0);
    EXPECT_EQ(first.carrier->Lengths(), (Lengths{{kMiB - 10}, {20, 30}}));
    // Written, not yet acknowledged: still queued, no longer in write.
    EXPECT_EQ(Queue(), (Figures{3, kMiB + 40, 50, 1, 0, 3}));
}

TEST_F(KeepAliveSessionTest, AnEntryLeavesOnlyOnceWrittenAndAcknowledged)
{
    Send({10});
    Send({20});
    ASSERT_EQ(first.carrier->Lengths(), (Lengths{{10}, {20}}));

    // The acknowledgement may come first: nothing leaves before the write completes.
    Ack(0);
    EXPECT_EQ(Queue(), (Figures{2, 30, 30, 0, 1, 2}));
    Write(0);
    EXPECT_EQ(Queue(), (Figures{1, 20, 20, 0, 0, 1}));
    Write(1);
    EXPECT_EQ(Queue(), (Figures{1, 20, 0, 1, 0, 1}));
    // A carrier without acknowledgements answers with error 6: that counts as acknowledged.
    Ack(1, kNoAckSupport);
    EXPECT_EQ(Queue(), (Figures{0, 0, 0, 0, 0, 0}));
}

TEST_F(KeepAliveSessionTest, AFailedCompletionIsLoggedAndItsEntriesStayInTheWindow)
{
    const boost::system::error_code ending = rdasiolib::error::make_error_code(rdasiolib::error::remote_session_ending);
    Send({10});
    Write(0, ending);
    Ack(0, ending);
    EXPECT_EQ(Logged("KeepAliveSession::HandleWriteAck(): Count=1, SendQueue: 1 (10 Bytes), Error: RemoteSession is "
                     "already ending"),
              2);
    // Error 6 excuses an acknowledgement only, not a write.
    Send({20});
    Write(1, kNoAckSupport);
    EXPECT_EQ(Logged("Error: Ack handler not supported because CCommand V2 is not supported"), 1);
    EXPECT_EQ(Queue(), (Figures{2, 30, 30, 0, 0, 2}));
    // They are not sent again on this connection, and the window stays smaller by their length.
    Send({kMiB - 30, 1});
    EXPECT_EQ(first.carrier->Lengths(), (Lengths{{10}, {20}, {kMiB - 30}}));
}

TEST_F(KeepAliveSessionTest, ACompletionOfAnEarlierConnectionChangesNothingAndLogsNothing)
{
    Send({10});
    Bind(second);
    const std::size_t lines = log.Lines().size();
    Write(0);
    Ack(0);
    EXPECT_EQ(Queue(), (Figures{1, 10, 10, 0, 0, 1}));
    EXPECT_EQ(log.Lines().size(), lines);
}

TEST_F(KeepAliveSessionTest, NothingGoesOutWithoutABoundSessionOrWhileTheChannelIsNotReady)
{
    keepAlive->m_Ready = false;
    Send({10});
    rdtest::RunOnStrand(keepAlive->GetStrand(), [&] { keepAlive->ResetRemoteSession(); });
    keepAlive->m_Ready = true;
    Send({20});
    EXPECT_EQ(first.carrier->BatchCount(), 0u);
    EXPECT_EQ(Queue(), (Figures{2, 30, 0, 0, 0, 0}));
    Bind(first);
    Send({30});
    EXPECT_EQ(first.carrier->Lengths(), (Lengths{{10, 20, 30}}));
}

TEST_F(KeepAliveSessionTest, ANewConnectionResendsTheQueueFromItsHeadWithoutTheEntriesNotMeantForIt)
{
    keepAlive->m_Ready = false;
    keepAlive->SendCommand(Sized(10, 1), true);
    keepAlive->SendCommand(Sized(20, 2), false);
    Settle();
    keepAlive->m_Ready = true;
    keepAlive->SendCommand(Sized(30, 3), true);
    Settle();
    // The first connection had all three in write when it was lost.
    ASSERT_EQ(first.carrier->Types(), (std::vector<uint16_t>{1, 2, 3}));
    ASSERT_EQ(first.carrier->BatchCount(), 1u);
    keepAlive->m_Ready = false;
    Bind(second);
    keepAlive->SendCommand(Sized(40, 4), false);
    Settle();
    EXPECT_EQ(Queue(), (Figures{4, 100, 60, 0, 0, 3})) << "the queue waits for the router";

    keepAlive->m_Ready = true;
    rdtest::RunOnStrand(keepAlive->GetStrand(), [&] { keepAlive->SendCompleteQueue(); });
    Settle();
    EXPECT_EQ(second.carrier->Types(), (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(Queue(), (Figures{2, 40, 40, 0, 0, 2}));
    EXPECT_EQ(Logged("KeepAliveSession::SendCompleteQueue(): SendQueue: 2 (40 Bytes), RemoteSession " +
                     std::to_string(second.session->GetInstanceID()) + " (ClientID 0)"),
              1);

    // The lost connection's completions count more entries than are left: logged and ignored.
    Write(0);
    Ack(0);
    EXPECT_EQ(Queue(), (Figures{2, 40, 40, 0, 0, 2}));
    EXPECT_EQ(Logged("!!!KeepAliveSession::HandleWriteAck(): Count 3, SendQueue 2 (40 Bytes)"), 2);
    second.carrier->Write(0);
    second.carrier->Ack(0, kNoAckSupport);
    Settle();
    EXPECT_EQ(Queue(), (Figures{0, 0, 0, 0, 0, 0}));
}

// What the router owes acknowledgements for is bounded: a router that takes every write and
// acknowledges nothing has its connection ended, so that the channel reconnects.
TEST_F(KeepAliveSessionTest, ARouterThatAcknowledgesNothingHasItsConnectionEndedPastTheLimit)
{
    const uint32_t limitInBatches = KeepAliveSession::kUnacknowledgedByteLimit / kMiB;
    // Acknowledged as they go, far more than the limit passes.
    Send(std::vector<uint32_t>(limitInBatches + 4, kMiB));
    for (uint32_t batch = 0; batch < limitInBatches + 4; ++batch) {
        Write(batch);
        Ack(batch);
    }
    EXPECT_EQ(Queue(), (Figures{0, 0, 0, 0, 0, 0}));

    const std::size_t next = limitInBatches + 4;
    Send(std::vector<uint32_t>(limitInBatches + 1, kMiB));
    for (uint32_t batch = 0; batch + 1 < limitInBatches; ++batch)
        Write(next + batch);
    EXPECT_FALSE(first.session->IsEnded()) << "the limit is owed, not passed";
    EXPECT_EQ(Logged("not acknowledged"), 0);
    Write(next + limitInBatches - 1);
    ASSERT_TRUE(rdtest::Eventually([&] { return first.session->IsEnded(); }));
    const std::string owed = std::to_string(uint64_t(limitInBatches + 1) * kMiB);
    EXPECT_EQ(Logged("!  KeepAliveSession::TrySend(): " + owed + " Bytes not acknowledged, ending the "
                     "KeepAlive-Connection, SendQueue " + std::to_string(limitInBatches + 1) + " (" + owed + " Bytes)"),
              1);
}

TEST_F(KeepAliveSessionTest, WithoutABoundSessionTheQueueIsNotResent)
{
    Send({10});
    rdtest::RunOnStrand(keepAlive->GetStrand(), [&] {
        keepAlive->ResetRemoteSession();
        keepAlive->SendCompleteQueue();
    });
    EXPECT_EQ(Logged("!!!KeepAliveSession::SendCompleteQueue(): KeepAliveSession is NULL. SHOULD NOT HAPPEN!"), 1);
    EXPECT_EQ(Queue(), (Figures{1, 10, 10, 0, 0, 1}));
}

} // namespace
