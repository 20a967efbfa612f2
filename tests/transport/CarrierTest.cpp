#include "transport/Carrier.h"

#include "core/CBandwidthEstimator.h"
#include "core/CCommand.h"
#include "core/IBandwidthTest.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/FakeRemoteSession.h"
#include "support/StrandWork.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/AsioLibError.h"
#include "transport/CAsioStatistics.h"
#include "transport/CTcpConnection.h"
#include "transport/CmdBufferImpl.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/PostHandler.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <memory>
#include <optional>
#include <vector>

namespace {

using rdasiolib::Carrier;
using rdasiolib::RemoteSession;
using rdhelper::CCommand;
using rdhelper::CCommandHeader;
using rdtest::FakeRemoteSession;

boost::asio::io_context& CarrierService() { return *rdhelper::CIOService::GetIOService(); }

// Every completion a handler receives, in order.
struct Completions {
    std::shared_ptr<std::vector<int>> codes = std::make_shared<std::vector<int>>();
    Carrier::Handler Handler() const
    {
        return [codes = codes](const boost::system::error_code& error) { codes->push_back(error.value()); };
    }
};

// A carrier with a recording queue: what the base decides to queue, write, acknowledge and end is
// all that shows.
class TestCarrier : public rdasiolib::TcpCarrierBase {
public:
    struct Queued {
        uint16_t type;
        Handler completion;
        Handler ackHandler;
        bool front;
    };
    struct Ack {
        uint32_t ackNumber;
        uint32_t commandNumber;
        uint16_t type;
        bool operator==(const Ack&) const = default;
    };

    explicit TestCarrier(const std::shared_ptr<FakeRemoteSession>& session) : TcpCarrierBase(session, session->GetStrand()) {}

    using Carrier::ProcessCommand;

    bool WriteCommandBuffer(const std::shared_ptr<rdasiolib::ICmdBuffer>&, Handler) override { return true; }
    CarrierType GetType() const override { return m_Type; }
    uint32_t GetTransportKind() const override { return 7; }
    void StartReading() override {}
    bool CanReconnect() override { return m_CanReconnect; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }
    SendState GetSendState() const override
    {
        SendState state;
        state.LastCmdReceived = m_LastCmdReceived;
        state.SendQueueCount = uint32_t(m_Queue.size());
        state.TotalReconnectCount = 3;
        return state;
    }

    std::vector<uint16_t> QueuedTypes() const
    {
        std::vector<uint16_t> types;
        for (const Queued& entry : m_Queue)
            types.push_back(entry.type);
        return types;
    }
    uint32_t LastCmdReceived() const { return m_LastCmdReceived; }
    uint32_t LastAckReceived() const { return m_LastAckReceived; }
    void SetLastCmdReceived(uint32_t number) { m_LastCmdReceived = number; }

    CarrierType m_Type = Type_Tcp;
    bool m_CanReconnect = false;
    bool m_SupportsEndSession = true;
    bool m_StartReconnect = false;
    std::vector<Queued> m_Queue;
    std::vector<Ack> m_Acks;
    std::vector<bool> m_Writes;
    int m_Ended = 0;
    int m_Waits = 0;
    int m_AckTimers = 0;

protected:
    void OnEndCarrier() override { ++m_Ended; }
    void SetQueuedHandlers(Handler completion, Handler ackHandler) override
    {
        m_Queue.back().completion = std::move(completion);
        m_Queue.back().ackHandler = std::move(ackHandler);
    }
    bool QueueCommand(const CCommand& command, Handler completion, Handler ackHandler, bool front) override
    {
        m_Queue.push_back({command.GetType(), std::move(completion), std::move(ackHandler), front});
        return true;
    }
    void HandleAckNumber(uint32_t ackNumber, uint32_t commandNumber, uint16_t type) override
    {
        m_Acks.push_back({ackNumber, commandNumber, type});
    }
    void HandleSendAckTimer(const boost::system::error_code& error) override
    {
        if (!error)
            ++m_AckTimers;
    }
    void SendCompleteQueue(bool single) override { m_Writes.push_back(single); }
    void ApplyHeaderMarks(CCommand&, const CCommandHeader&, const rdasiolib::ICmdBuffer&) override {}
    bool SupportsEndSession() const override { return m_SupportsEndSession; }
    void AbortSendQueues() override
    {
        const auto ending = rdasiolib::error::make_error_code(rdasiolib::error::remote_session_ending);
        for (Queued& entry : m_Queue) {
            rdasiolib::PostHandlerOnce(entry.completion, ending);
            rdasiolib::PostHandlerOnce(entry.ackHandler, ending);
        }
        m_Queue.clear();
    }
    bool IsSendQueueEmpty() const override { return m_Queue.empty(); }
    bool StartReconnect(const std::shared_ptr<rdasiolib::IConnection>&) override { return m_StartReconnect; }
    void OnLastConnectionRemoved() override { ++m_Waits; }
};

// A numbered V2 frame as the partner writes it, its payload scrambled where the type asks for it.
std::string V2Frame(uint16_t type, uint32_t number, const std::string& payload)
{
    std::stringbuf stream;
    CCommand::WriteV2Header(stream, type, uint32_t(payload.size()), number, 0, CCommand::FlagNumbered);
    CCommand(type, reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size())).WritePayload(stream);
    return stream.str();
}

std::shared_ptr<rdasiolib::CmdBufferImpl> Bytes(const std::string& bytes, std::size_t from, std::size_t count)
{
    return rdasiolib::CmdBufferImpl::CopyOf(reinterpret_cast<const uint8_t*>(bytes.data()) + from, count);
}

class CarrierTest : public ::testing::Test {
protected:
    void SetUp() override { Make(RemoteSession::Dir_Incoming); }
    void TearDown() override
    {
        carrier->EndCarrier(true);
        Settle();
    }

    void Make(RemoteSession::Direction direction)
    {
        session = std::make_shared<FakeRemoteSession>(direction, RemoteSession::SessionType_RoutingSession);
        carrier = std::make_shared<TestCarrier>(session);
        session->m_Carrier = carrier;
    }

    // Runs the work on the session's strand and waits for it.
    void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(session->GetStrand(), work); }
    // Lets work queued on the strand (also work that queues more) and posted completions run.
    void Settle() { rdtest::SettleStrand(session->GetStrand()); }

    // A received command: V2 unless `v1`, numbered when a number is given, with an ack when given.
    void Receive(uint16_t type, std::optional<uint32_t> number, std::optional<uint32_t> ack = std::nullopt, bool v1 = false)
    {
        CCommandHeader header;
        header.MagicCode = v1 ? CCommand::V1Magic : CCommand::V2Magic;
        header.CommandType = type;
        header.CommandNumber = number.value_or(0);
        header.AckNumber = ack.value_or(0);
        header.Flags = (number ? CCommand::FlagNumbered : 0) | (ack ? CCommand::FlagAckValid : 0);
        OnStrand([&] {
            CCommand command(type);
            carrier->ProcessCommand(command, header);
        });
    }
    void Send(uint16_t type, const Completions& done = {}, const Completions& acked = {})
    {
        carrier->SendCmd(CCommand(type), done.Handler(), acked.Handler());
        Settle();
    }
    void AdvanceAndRun(std::chrono::milliseconds step)
    {
        clock.Advance(uint64_t(step.count()));
        rdtest::RunDueTimers(CarrierService());
        Settle();
    }
    std::shared_ptr<rdasiolib::IConnection> Connection()
    {
        return std::make_shared<rdasiolib::CTcpConnection>(rdasiolib::IConnection::PortIndex5938,
                                                           rdasiolib::IConnection::Tcp);
    }
    int LogCount(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    std::shared_ptr<FakeRemoteSession> session;
    std::shared_ptr<TestCarrier> carrier;
};

TEST_F(CarrierTest, ReceivedBytesAreParsedAcrossPiecesCountedAndChecked)
{
    const std::string stream = V2Frame(200, 1, "abc") + V2Frame(201, 2, "defgh") + V2Frame(202, 2, "");
    const uint64_t before = rdasiolib::CAsioStatistics::GetInstance()->GetTotal(rdasiolib::CAsioStatistics::Total_TransferRateIccmd);
    carrier->ReceiveData(Bytes(stream, 0, 10));
    carrier->ReceiveData(Bytes(stream, 10, stream.size() - 10));
    Settle();
    const auto processed = session->ProcessedCommands();
    ASSERT_EQ(processed.size(), 2u);
    EXPECT_EQ(processed[0].type, 200);
    EXPECT_EQ(processed[0].length, 3u);
    EXPECT_EQ(processed[1].type, 201);
    EXPECT_EQ(processed[1].length, 5u);
    EXPECT_EQ(processed[1].carrierKind, rdhelper::CarrierType::Router);
    EXPECT_EQ(LogCount("duplicate command, discard CommandNumber 2, LastCmdReceived 2"), 1);
    EXPECT_EQ(carrier->GetBytesReceived(), stream.size());
    EXPECT_GE(rdasiolib::CAsioStatistics::GetInstance()->GetTotal(rdasiolib::CAsioStatistics::Total_TransferRateIccmd) - before,
              stream.size());
}

TEST_F(CarrierTest, AFramingErrorEndsTheCarrier)
{
    const std::string stream = V2Frame(200, 1, "abc") + "\x01\x02\x03\x04\x05\x06";
    carrier->ReceiveData(Bytes(stream, 0, stream.size()));
    Settle();
    EXPECT_EQ(session->ProcessedTypes(), (std::vector<uint16_t>{200}));
    ASSERT_EQ(session->RemovedCarriers().size(), 1u);
    EXPECT_TRUE(session->RemovedCarriers()[0].endFlag);
    EXPECT_EQ(LogCount("ReceiveCCommandInternal(): Error while parsing: Wrong MagicCode, ClientID 0, ClientIP 0.0.0.0, "
                       "Type_Tcp, SessionType_RoutingSession, State:"),
              1);
}

// Types stand for the command numbers, so the processed list shows which numbers got through.
TEST_F(CarrierTest, NumberedCommandsInOrderPassAndDuplicatesAndGapsAreDropped)
{
    for (uint32_t number : {1u, 2u, 3u, 2u, 5u, 4u})
        Receive(uint16_t(200 + number), number);
    EXPECT_EQ(session->ProcessedTypes(), (std::vector<uint16_t>{201, 202, 203, 204}));
    EXPECT_EQ(carrier->LastCmdReceived(), 4u);
    EXPECT_EQ(LogCount("duplicate command, discard CommandNumber 2, LastCmdReceived 3"), 1);
    EXPECT_EQ(LogCount("missing command, discard CommandNumber 5, LastCmdReceived 3"), 1);
    EXPECT_EQ(LogCount("Discarding Command"), 2);
    EXPECT_TRUE(session->PartnerHasFlag2());
}

TEST_F(CarrierTest, NumbersWrapAroundAndSerialOrderDecidesGapOrDuplicate)
{
    carrier->SetLastCmdReceived(4294967295u);
    Receive(200, 4294967295u); // the last one again
    Receive(201, 1);           // ahead of the wrap: a gap
    Receive(202, 0);
    Receive(203, 1);
    EXPECT_EQ(session->ProcessedTypes(), (std::vector<uint16_t>{202, 203}));
    EXPECT_EQ(LogCount("duplicate command, discard CommandNumber 4294967295"), 1);
    EXPECT_EQ(LogCount("missing command, discard CommandNumber 1, LastCmdReceived 4294967295"), 1);
}

TEST_F(CarrierTest, AcknowledgementsArriveAlsoWithDroppedCommands)
{
    Receive(200, 1, 10);
    Receive(200, 1, 11);                                      // duplicate, its ack still counts
    Receive(rdhelper::CMD_ACK, std::nullopt, 12);            // unnumbered
    Receive(rdhelper::CMD_RECONNECT_TO_SESSION, 2, 13);      // kept aside, the cache untouched
    EXPECT_EQ(carrier->m_Acks, (std::vector<TestCarrier::Ack>{{10, 1, 200}, {11, 1, 200}, {12, 0, rdhelper::CMD_ACK}}));
    EXPECT_EQ(carrier->LastCmdReceived(), 2u);
    EXPECT_EQ(carrier->LastAckReceived(), 13u);
}

TEST_F(CarrierTest, VersionOneCommandsPassUncheckedAndLeaveThePartnerAtVersionOne)
{
    Receive(200, 7, 3, true);
    Receive(201, 7, 3, true);
    EXPECT_EQ(session->ProcessedTypes(), (std::vector<uint16_t>{200, 201}));
    EXPECT_TRUE(carrier->m_Acks.empty());
    EXPECT_FALSE(session->PartnerHasFlag2());
    EXPECT_EQ(carrier->LastCmdReceived(), 0u);
}

TEST_F(CarrierTest, StrictPartnerEndsTheCarrierAtTheFirstMismatch)
{
    session->AddPartnerFlags(RemoteSession::kPartnerFlagStrictNumbering);
    Receive(200, 1);
    Receive(201, 3, 1);
    Settle();
    EXPECT_EQ(session->ProcessedTypes(), (std::vector<uint16_t>{200}));
    EXPECT_TRUE(carrier->m_Acks.empty());
    EXPECT_EQ(LogCount("unexpected CommandNummber, LastCmdReceived: 1, received 3"), 1);
    ASSERT_EQ(session->RemovedCarriers().size(), 1u);
    EXPECT_TRUE(session->RemovedCarriers()[0].endFlag);
}

TEST_F(CarrierTest, AnEndedCarrierTakesOnlyTheEndCommands)
{
    carrier->EndCarrier(false);
    Settle();
    Receive(200, std::nullopt);
    Receive(rdhelper::CMD_DISCONNECT, std::nullopt);
    Receive(rdhelper::CMD_ENDSESSION, std::nullopt);
    EXPECT_EQ(session->ProcessedTypes(), (std::vector<uint16_t>{rdhelper::CMD_DISCONNECT, rdhelper::CMD_ENDSESSION}));
    EXPECT_EQ(LogCount("RemoteSession is already ending. ClientID 0, IP 0.0.0.0, SessionType_RoutingSession, CCommand 200"), 1);
}

TEST_F(CarrierTest, AnInOrderCommandArmsOneLoneAcknowledgementAfterFiveSeconds)
{
    Receive(200, 1);
    Receive(201, 2);
    AdvanceAndRun(std::chrono::milliseconds(4999));
    EXPECT_EQ(carrier->m_AckTimers, 0);
    AdvanceAndRun(std::chrono::milliseconds(1));
    EXPECT_EQ(carrier->m_AckTimers, 1);
}

TEST_F(CarrierTest, FinalCommandClosesTheGateButForAcksAndReconnects)
{
    Completions refused, refusedAck;
    Send(200);
    Send(rdhelper::CMD_ENDSESSION);
    Send(201, refused, refusedAck);
    Send(rdhelper::CMD_DISCONNECT);
    for (uint16_t type : {rdhelper::CMD_ACK, rdhelper::CMD_RECONNECT_TO_SESSION, rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER})
        Send(type);
    EXPECT_EQ(carrier->QueuedTypes(),
              (std::vector<uint16_t>{200, rdhelper::CMD_ENDSESSION, rdhelper::CMD_ACK, rdhelper::CMD_RECONNECT_TO_SESSION,
                                     rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER}));
    EXPECT_EQ(*refused.codes, (std::vector<int>{rdasiolib::error::final_command_queued}));
    EXPECT_EQ(*refusedAck.codes, (std::vector<int>{rdasiolib::error::final_command_queued}));
    EXPECT_EQ(LogCount("Command 201 was not sent because final command (CMD_ENDSESSION) was already sent"), 1);
    // The first send starts the write; while it is outstanding nothing else is written.
    EXPECT_EQ(carrier->m_Writes, (std::vector<bool>{false}));
}

TEST_F(CarrierTest, AfterTheEndSendsCompleteWithEndingAndQueuedOnesAreAborted)
{
    Completions queued, queuedAck, late, lateAck;
    Send(200, queued, queuedAck);
    carrier->EndCarrier(true);
    Settle();
    Send(201, late, lateAck);
    EXPECT_TRUE(carrier->QueuedTypes().empty());
    for (const Completions* each : {&queued, &queuedAck, &late, &lateAck})
        EXPECT_EQ(*each->codes, (std::vector<int>{rdasiolib::error::remote_session_ending}));
    EXPECT_EQ(carrier->m_Ended, 1);
    EXPECT_EQ(LogCount("Command 201 was not sent because RemoteSession is already ending."), 1);
    EXPECT_EQ(LogCount("SendQueue: 1 (0 Bytes)"), 1);
}

TEST_F(CarrierTest, EndingRunsOnceAndHandsTheStateToTheSession)
{
    carrier->UpdatePeerAddress(0x7f000001);
    carrier->EndCarrier(false);
    carrier->EndCarrier(true);
    Settle();
    EXPECT_EQ(carrier->m_Ended, 1);
    const auto removed = session->RemovedCarriers();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_FALSE(removed[0].endFlag);
    EXPECT_EQ(removed[0].carrierKind, rdhelper::CarrierType::Router);
    EXPECT_EQ(removed[0].state->GetPeerAddress(), 0x7f000001u);
    EXPECT_EQ(removed[0].state->GetTransportKind(), 7u);
    EXPECT_EQ(removed[0].state->GetTotalReconnectCount(), 3u);
}

TEST_F(CarrierTest, GroupsQueueUpToTheFirstRefusalAndCompleteOnce)
{
    Completions empty, emptyAck, group, groupAck, refused, refusedAck;
    carrier->SendCmds(std::vector<CCommand>{}, empty.Handler(), emptyAck.Handler());
    carrier->SendCmds(std::vector<CCommand>{CCommand(200), CCommand(rdhelper::CMD_DISCONNECT), CCommand(201), CCommand(202)},
                      group.Handler(), groupAck.Handler());
    carrier->SendCmds(std::vector<CCommand>{CCommand(203)}, refused.Handler(), refusedAck.Handler());
    Settle();
    EXPECT_TRUE(empty.codes->empty());
    EXPECT_TRUE(emptyAck.codes->empty());
    EXPECT_EQ(carrier->QueuedTypes(), (std::vector<uint16_t>{200, rdhelper::CMD_DISCONNECT}));
    EXPECT_TRUE(carrier->m_Queue.back().completion && carrier->m_Queue.back().ackHandler);
    EXPECT_EQ(*refused.codes, (std::vector<int>{rdasiolib::error::final_command_queued}));
    EXPECT_EQ(*refusedAck.codes, (std::vector<int>{rdasiolib::error::final_command_queued}));
    carrier->EndCarrier(true);
    Settle();
    EXPECT_EQ(*group.codes, (std::vector<int>{rdasiolib::error::remote_session_ending}));
    EXPECT_EQ(*groupAck.codes, (std::vector<int>{rdasiolib::error::remote_session_ending}));
}

TEST_F(CarrierTest, PeerAddressIsTakenOnlyWhenTheHandlerAgrees)
{
    carrier->UpdatePeerAddress(0x0a000001);
    carrier->UpdatePeerAddress(0x0a000001);
    Settle();
    session->m_Handler.m_Accept = false;
    carrier->UpdatePeerAddress(0x0a000002);
    Settle();
    EXPECT_EQ(carrier->GetPeerAddress(), 0x0a000001u);
    EXPECT_EQ(session->m_Handler.Offered(), (std::vector<uint32_t>{0x0a000001, 0x0a000002}));
}

// Which carriers wait for a new connection after losing the last one, and for how long.
struct LossCase {
    const char* name;
    RemoteSession::Direction direction;
    Carrier::CarrierType type;
    bool endSession;
    bool canReconnect;
    bool graceful;
    std::optional<int> waitSeconds; // none: ends at once
    friend void PrintTo(const LossCase& row, std::ostream* out) { *out << row.name; }
};

class CarrierLossTest : public CarrierTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(CarrierLossTest, WaitsOrEnds)
{
    const LossCase& row = GetParam();
    Make(row.direction);
    carrier->m_Type = row.type;
    carrier->m_CanReconnect = row.canReconnect;
    session->SetSessionIDExchanged(row.endSession);
    if (row.graceful)
        carrier->SetShutdownGracefully();
    const auto connection = Connection();
    carrier->AddConnection(connection, 8192);
    carrier->ConnectionRemoved(connection);
    Settle();
    if (!row.waitSeconds) {
        EXPECT_EQ(session->RemovedCarriers().size(), 1u);
        EXPECT_EQ(carrier->m_Waits, 0);
        return;
    }
    EXPECT_EQ(carrier->m_Waits, 1);
    AdvanceAndRun(std::chrono::seconds(*row.waitSeconds) - std::chrono::milliseconds(1));
    EXPECT_TRUE(session->RemovedCarriers().empty());
    AdvanceAndRun(std::chrono::milliseconds(1));
    EXPECT_EQ(session->m_Handler.m_Lost, 1);
    ASSERT_EQ(session->RemovedCarriers().size(), 1u);
    EXPECT_TRUE(session->RemovedCarriers()[0].endFlag);
    EXPECT_EQ(LogCount("LastConnectionRemovedTimerHandler(): RemoteSession was terminated forcibly. SessionID: 0 ClientID: 0"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarrierLossTest,
    ::testing::Values(LossCase{"TcpWithEndSession", RemoteSession::Dir_Incoming, Carrier::Type_Tcp, true, false, false, 12},
                      LossCase{"TcpThatMayReconnect", RemoteSession::Dir_Incoming, Carrier::Type_Tcp, true, true, false, 110},
                      LossCase{"HttpWithoutEndSession", RemoteSession::Dir_Incoming, Carrier::Type_Http, false, false, false, 12},
                      LossCase{"TcpWithoutEndSession", RemoteSession::Dir_Incoming, Carrier::Type_Tcp, false, true, false, std::nullopt},
                      LossCase{"Graceful", RemoteSession::Dir_Incoming, Carrier::Type_Tcp, true, true, true, std::nullopt},
                      LossCase{"OutgoingWithoutReconnect", RemoteSession::Dir_Outgoing, Carrier::Type_Tcp, true, true, false, std::nullopt}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

TEST_F(CarrierTest, ANewConnectionWithinTheWaitKeepsTheCarrier)
{
    session->SetSessionIDExchanged(true);
    const auto first = Connection();
    carrier->AddConnection(first, 8192);
    carrier->ConnectionRemoved(first);
    Settle();
    carrier->AddConnection(Connection(), 8192);
    AdvanceAndRun(std::chrono::seconds(12));
    EXPECT_TRUE(session->RemovedCarriers().empty());
    EXPECT_EQ(session->m_Handler.m_Lost, 0);
}

TEST_F(CarrierTest, AnOutgoingCarrierThatReconnectsTellsTheHandler)
{
    Make(RemoteSession::Dir_Outgoing);
    session->SetSessionIDExchanged(true);
    carrier->m_StartReconnect = true;
    const auto connection = Connection();
    carrier->AddConnection(connection, 8192);
    carrier->ConnectionRemoved(connection);
    carrier->ConnectionRemoved(connection); // a second report of the same loss changes nothing
    Settle();
    EXPECT_EQ(session->m_Handler.m_ReconnectsStarted, 1);
    EXPECT_TRUE(session->RemovedCarriers().empty());
}

TEST_F(CarrierTest, ActiveTimeAddsWholeSeconds)
{
    EXPECT_EQ(carrier->StopActiveTime(5000), 0u);
    carrier->StartActiveTime(1000);
    EXPECT_EQ(carrier->StopActiveTime(3999), 2u);
    carrier->StartActiveTime(10000);
    EXPECT_EQ(carrier->StopActiveTime(11500), 1u);
    EXPECT_EQ(carrier->GetActiveTime(), 3u);
}

// One test that counts its probes; the estimator runs it at once, as the jitter draws nothing.
class CountingTest : public rdhelper::IBandwidthTest {
public:
    explicit CountingTest(std::shared_ptr<std::atomic<int>> probes) : m_Probes(std::move(probes)) {}
    void SendProbe() override { ++*m_Probes; }
    void HandleProbe(const rdhelper::BandwidthProbeRecord&) override {}
    void HandleReply(const rdhelper::BandwidthProbeRecord&) override {}
    uint32_t GetTestId() const override { return 1; }
    uint32_t GetInterval() const override { return 1000; }
    rdhelper::BandwidthTestResult GetResult() const override { return {}; }
    bool ShouldContinue() const override { return true; }

private:
    std::shared_ptr<std::atomic<int>> m_Probes;
};

class SilentEstimator : public rdhelper::CBandwidthEstimator {
public:
    void SendTestPacket(const CCommand&) override {}
    void SendTestPackets(const std::vector<CCommand>&) override {}
    void ReportTestResult(const rdhelper::BandwidthTestResult&) override {}
};

TEST_F(CarrierTest, TheEstimatorIsMadeOnceStartedAndDrivenByItsTimer)
{
    auto probes = std::make_shared<std::atomic<int>>(0);
    std::vector<std::pair<uint16_t, uint16_t>> made;
    const Carrier::EstimatorFactory factory = [&](const std::shared_ptr<Carrier>&, uint16_t size, uint16_t count) {
        made.emplace_back(size, count);
        auto estimator = std::make_unique<SilentEstimator>();
        estimator->SetRandomSource([](uint32_t min, uint32_t) { return min; });
        estimator->AddTest(std::make_unique<CountingTest>(probes));
        return estimator;
    };
    carrier->SetupBandwidthEstimator(factory);
    carrier->SetupBandwidthEstimator(factory);
    Settle();
    AdvanceAndRun(std::chrono::milliseconds(0));
    EXPECT_EQ(made, (std::vector<std::pair<uint16_t, uint16_t>>{{1400, 5}}));
    ASSERT_NE(carrier->GetBandwidthEstimator(), nullptr);
    EXPECT_TRUE(carrier->GetBandwidthEstimator()->IsStarted());
    EXPECT_EQ(*probes, 1);
    carrier->EndCarrier(true);
    Settle();
    EXPECT_FALSE(carrier->GetBandwidthEstimator()->IsStarted());
}

} // namespace
