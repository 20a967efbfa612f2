#include "transport/UdpCarrier.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LossyUdpSocket.h"
#include "support/StrandWork.h"
#include "support/StreamCarrierLoopback.h"
#include "support/UdpPlcLoopback.h"
#include "transport/CUdpConnection.h"
#include "transport/CarrierFactory.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/Heartbeat.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/UdpFlushSendBuffer.h"
#include "transport/UdpStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdasiolib::CUdpConnection;
using rdasiolib::RemoteSession;
using rdasiolib::UdpCarrier;
using rdhelper::CarrierType;

// Keeps the frames of the data streams its session receives and the types of everything else.
class UdpStreamHandler : public rdasiolib::IProcessCommandHandler {
public:
    using IProcessCommandHandler::IProcessCommandHandler;
    void CmdDataStream(const rdhelper::CCommand& command) override
    {
        std::vector<uint8_t> frame;
        command.WriteV1ToBuffer(frame);
        std::lock_guard held(m_Lock);
        m_Frames.push_back(std::move(frame));
    }
    // A flush goes to the session, as the routing handler passes it on.
    void ProcessRoutedData(const rdhelper::CCommand& command, CarrierType) override
    {
        if (command.GetType() == rdhelper::CMD_UDP_FLUSHSENDBUFFER)
            GetRemoteSession().ProcessFlushCommand(command);
        else
            Other(command);
    }
    void ProcessGatewayCommand(const rdhelper::CCommand& command, CarrierType, const Ack&) override { Other(command); }

    std::vector<std::vector<uint8_t>> Frames() const
    {
        std::lock_guard held(m_Lock);
        return m_Frames;
    }
    std::vector<uint16_t> OtherTypes() const
    {
        std::lock_guard held(m_Lock);
        return m_Other;
    }

private:
    void Other(const rdhelper::CCommand& command)
    {
        if (command.GetType() == throwOn)
            throw std::runtime_error("handler fault");
        std::lock_guard held(m_Lock);
        m_Other.push_back(command.GetType());
    }

public:
    // A command of this type makes the handler throw, as a faulty one may.
    std::atomic<uint16_t> throwOn{0};

private:

    mutable std::mutex m_Lock;
    std::vector<std::vector<uint8_t>> m_Frames;
    std::vector<uint16_t> m_Other;
};

// A session whose UDP carrier runs over a PLC connection on a lossy loopback socket.
struct UdpSessionEnd {
    explicit UdpSessionEnd(RemoteSession::Direction direction)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<UdpStreamHandler>(made); };
        factories.carrierProducerContainer = rdasiolib::CreateDefaultCarrierProducerContainer;
        session = std::make_shared<RemoteSession>(direction, factories);
        connection = CUdpConnection::CreatePlc([this](CUdpConnection&, rdhelper::CStrand& strand) {
            auto made = std::make_unique<rdtest::LossyUdpSocket>(strand.GetIOService());
            socket = made.get();
            return made;
        });
        connection->ActivateUdpTransmissionControl();
    }
    ~UdpSessionEnd()
    {
        if (session)
            session->EndAllCarriers(true);
        connection->Close(false);
        rdtest::SettleStrand(connection->GetStrand());
        if (session)
            rdtest::SettleStrand(session->GetStrand());
    }

    // The path to the partner's socket, then the carrier on it.
    void Link(const UdpSessionEnd& partner)
    {
        rdtest::RunOnStrand(connection->GetStrand(), [&] {
            connection->GetUdpSocket().GetRemoteEndpoint() = {boost::asio::ip::address_v4::loopback(),
                                                               partner.socket->GetLocalPort()};
            connection->AdoptSocketEndpoint();
            connection->SetPartnerTag(partner.connection->GetLocalTag());
        });
        carrier = std::static_pointer_cast<UdpCarrier>(
            rdasiolib::CarrierFactory::CreateUdpCarrier(session, connection, CarrierType::UdpToPartner, false));
        session->AddCarrier(carrier);
        connection->StartReading();
    }

    UdpStreamHandler& Handler() const { return static_cast<UdpStreamHandler&>(*session->GetProcessCommandHandler()); }

    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<CUdpConnection> connection;
    rdtest::LossyUdpSocket* socket = nullptr;
    std::shared_ptr<UdpCarrier> carrier;
};

void LinkUdpSessions(UdpSessionEnd& a, UdpSessionEnd& b)
{
    a.Link(b);
    b.Link(a);
}

rdhelper::CCommand UdpStreamCommand(const rdtest::UdpRunCommands& commands, uint32_t index)
{
    const std::vector<uint8_t> frame = commands.Frame(index);
    return rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, frame.data() + rdhelper::CCommand::V1HeaderSize,
                              uint32_t(frame.size() - rdhelper::CCommand::V1HeaderSize));
}

TEST(UdpCarrierTest, TwoSessionsCarryTheirCommandsOverUdpCarriersAndEachHandlerRunsOnce)
{
    UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
    a.socket->SetImpairment({.seed = 3, .dropPercent = 5, .duplicatePercent = 2, .reorderWindow = 8, .reorderPercent = 5});
    b.socket->SetImpairment({.seed = 5, .dropPercent = 5, .duplicatePercent = 2, .reorderWindow = 8, .reorderPercent = 5});
    LinkUdpSessions(a, b);

    const rdtest::UdpRunCommands commands(400);
    std::vector<std::atomic<int>> written(commands.count), acknowledged(commands.count);
    for (uint32_t i = 0; i < commands.count; ++i)
        a.carrier->SendCmd(UdpStreamCommand(commands, i),
                           [&, i](const boost::system::error_code& error) { written[i] += error ? 100 : 1; },
                           [&, i](const boost::system::error_code& error) { acknowledged[i] += error ? 100 : 1; });
    // An unnumbered command gets through too, once nothing is lost on the way.
    std::atomic<int> routedAcknowledged{0};
    EXPECT_TRUE(rdtest::Eventually([&] { return b.Handler().Frames().size() >= commands.count; },
                                   std::chrono::seconds(120)));
    a.socket->SetImpairment({});
    a.carrier->SendCmd(rdhelper::CCommand(95), {}, [&](const boost::system::error_code&) { ++routedAcknowledged; });
    EXPECT_TRUE(rdtest::Eventually([&] {
        return std::all_of(acknowledged.begin(), acknowledged.end(), [](const auto& count) { return count != 0; });
    }));
    EXPECT_TRUE(rdtest::Eventually([&] { return b.Handler().OtherTypes() == std::vector<uint16_t>{95}; }));
    rdtest::SettleStrand(a.session->GetStrand());

    const std::vector<std::vector<uint8_t>> frames = b.Handler().Frames();
    ASSERT_EQ(frames.size(), commands.count);
    std::map<uint32_t, uint32_t> lastSequence;
    for (const auto& frame : frames) {
        const uint8_t* data = frame.data() + rdhelper::CCommand::V1HeaderSize;
        uint32_t& last = lastSequence[rdhelper::ReadLittleEndian<uint32_t>(data + 8)];
        EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(data + 4), last + 1) << "each stream in order";
        last = rdhelper::ReadLittleEndian<uint32_t>(data + 4);
    }
    for (uint32_t i = 0; i < commands.count; ++i) {
        EXPECT_EQ(std::count(frames.begin(), frames.end(), commands.Frame(i)), 1) << i;
        EXPECT_EQ(written[i], 1) << i;
        EXPECT_EQ(acknowledged[i], 1) << i;
    }
    EXPECT_EQ(routedAcknowledged, 1);
    uint64_t outstanding = 1;
    rdtest::RunOnStrand(a.session->GetStrand(),
                        [&] { outstanding = a.carrier->GetCongestionControl().GetOutstandingBytes(); });
    EXPECT_EQ(outstanding, 0u);
    EXPECT_GT(a.carrier->GetBytesSent(), 0u);
}

// One command at a time, each waited for before the next goes, as a screen frame's last packet
// is: a lost datagram is then the last one sent, and no later one shows the gap. With 2% or 5% of
// the datagrams dropped each way, every command arrives, once and unchanged, within a few rounds of
// the acknowledgement and gap timers on the test clock (3 s of it at most, against the 8 s of
// the idle acknowledgement, which alone used to name the lost last packet).
TEST(UdpCarrierTest, CommandsSentOneAtATimeEachArriveAtTwoAndFivePercentLossWithoutALaterOneToShowTheirLoss)
{
    struct Case {
        int dropPercent;
        uint32_t seed;
    };
    for (const Case c : {Case{2, 11}, Case{5, 17}}) {
        SCOPED_TRACE(std::to_string(c.dropPercent) + "% loss");
        rdplatform::ScopedManualClock clock;
        UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
        a.socket->SetImpairment({.seed = c.seed, .dropPercent = c.dropPercent});
        b.socket->SetImpairment({.seed = c.seed + 1, .dropPercent = c.dropPercent});
        LinkUdpSessions(a, b);

        constexpr int kTicks = 60;
        const rdtest::UdpRunCommands commands(200);
        for (uint32_t i = 0; i < commands.count; ++i) {
            a.carrier->SendCmd(UdpStreamCommand(commands, i), {}, {});
            const auto arrived = [&] { return b.Handler().Frames().size() > i; };
            // A short look on the real clock for what is on its way; when it has not come, the
            // test clock moves on and the timers run.
            const auto settled = [&] {
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                while (!arrived() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return arrived();
            };
            for (int tick = 0; tick < kTicks && !settled(); ++tick) {
                clock.Advance(50);
                rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
            }
            ASSERT_TRUE(arrived()) << "command " << i << " stalled";
        }
        const std::vector<std::vector<uint8_t>> frames = b.Handler().Frames();
        ASSERT_EQ(frames.size(), commands.count);
        for (uint32_t i = 0; i < commands.count; ++i)
            EXPECT_EQ(frames[i], commands.Frame(i)) << i;
        // The path did lose commands, which were sent again.
        EXPECT_GT(a.connection->GetStatisticTotal(rdasiolib::UdpStatistics::kPerformedResends), 0);
    }
}

// Heartbeats on the test clock: they go both ways while the path works and reach no command
// handler; once it is cut, each side declares the loss at its fifth tick, once, and closes its
// connection.
TEST(UdpCarrierTest, ActiveCarriersExchangeHeartbeatsAndEachReportsTheLossOnceWhenThePathIsCut)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    rdplatform::ScopedManualClock clock;
    UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
    LinkUdpSessions(a, b);
    for (UdpSessionEnd* end : {&a, &b})
        rdtest::RunOnStrand(end->session->GetStrand(), [end] { EXPECT_TRUE(end->carrier->Activate()); });
    auto tick = [&] {
        clock.Advance(4000);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    };

    for (int alive = 0; alive < 6; ++alive) {
        tick();
        EXPECT_TRUE(rdtest::Eventually([&] {
            return a.carrier->GetHeartbeat()->GetLastReceived() == clock.Now() &&
                   b.carrier->GetHeartbeat()->GetLastReceived() == clock.Now();
        })) << "tick " << alive;
    }
    a.socket->SetImpairment({.dropPercent = 100});
    b.socket->SetImpairment({.dropPercent = 100});
    for (int cut = 1; cut <= 4; ++cut) {
        tick();
        EXPECT_FALSE(a.carrier->GetHeartbeat()->IsLost() || b.carrier->GetHeartbeat()->IsLost()) << cut;
    }
    tick();
    EXPECT_TRUE(a.carrier->GetHeartbeat()->IsLost() && b.carrier->GetHeartbeat()->IsLost());
    EXPECT_TRUE(rdtest::Eventually([&] { return a.connection->IsClosing() && b.connection->IsClosing(); }));
    tick();
    tick();

    const std::string text = log.Text();
    std::size_t losses = 0;
    for (std::size_t at = text.find("Lost UDP heartbeat!"); at != std::string::npos;
         at = text.find("Lost UDP heartbeat!", at + 1))
        ++losses;
    EXPECT_EQ(losses, 2u);
    EXPECT_EQ(a.Handler().OtherTypes(), std::vector<uint16_t>{});
    EXPECT_EQ(b.Handler().OtherTypes(), std::vector<uint16_t>{});
}

TEST(UdpCarrierTest, ALostHeartbeatOfTheActiveCarrierSwitchesTheSessionToItsRouterCarrierThenClosesTheConnection)
{
    rdplatform::ScopedManualClock clock;
    UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
    LinkUdpSessions(a, b);
    const auto router = std::make_shared<rdtest::FakeSwitchCarrier>(a.session, CarrierType::Router);
    a.session->AddCarrier(router);
    std::atomic<int> switched{0};
    rdtest::RunOnStrand(a.session->GetStrand(), [&] {
        a.session->GetCarrierContainer().SwitchToCarrier(int(CarrierType::UdpToPartner),
                                                         [&](bool ok) { switched = ok ? 1 : -1; });
    });
    ASSERT_TRUE(rdtest::Eventually([&] { return switched != 0; }));
    ASSERT_EQ(a.session->GetActiveCarrierType(), int(CarrierType::UdpToPartner));
    rdtest::RunOnStrand(a.session->GetStrand(), [&] { a.carrier->Activate(); });
    a.socket->SetImpairment({.dropPercent = 100});
    auto pass = [&](uint64_t milliseconds) {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    };

    for (int tick = 1; tick <= 5; ++tick)
        pass(4000);
    EXPECT_TRUE(rdtest::Eventually([&] {
        bool asked = false;
        rdtest::RunOnStrand(a.session->GetStrand(), [&] {
            const auto sent = router->Switches();
            asked = !sent.empty() && sent.front().first == uint32_t(CarrierType::Router);
        });
        return asked;
    })) << "the switch is asked for on the router carrier";
    rdtest::SettleStrand(a.connection->GetStrand());
    EXPECT_FALSE(a.connection->IsClosing()) << "the connection waits for the switch";

    // No answer comes: the switch is made when its time is up, and then the connection closes.
    pass(10000);
    EXPECT_TRUE(rdtest::Eventually([&] {
        return a.session->GetActiveCarrierType() == int(CarrierType::Router) && a.connection->IsClosing();
    }));
}

// A partner's flush read while the UDP carrier is in use only reads its receive position: were
// its heartbeat stopped, any type-113 command would keep a dead path active for good.
TEST(UdpCarrierTest, AFlushCommandReadBesideTheActiveCarrierLeavesItsHeartbeatRunning)
{
    rdplatform::ScopedManualClock clock;
    UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
    LinkUdpSessions(a, b);
    rdtest::RunOnStrand(a.session->GetStrand(), [&] { EXPECT_TRUE(a.carrier->Activate()); });
    rdtest::RunOnStrand(a.session->GetStrand(), [&] {
        a.session->ProcessFlushCommand(rdhelper::CCommand(rdhelper::CMD_UDP_FLUSHSENDBUFFER));
    });
    rdtest::SettleStrand(a.session->GetStrand());

    a.socket->SetImpairment({.dropPercent = 100});
    b.socket->SetImpairment({.dropPercent = 100});
    for (int tick = 1; tick <= 5; ++tick) {
        clock.Advance(4000);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    }
    EXPECT_TRUE(rdtest::Eventually([&] { return a.carrier->GetHeartbeat()->IsLost(); }));
}

// Two sessions on UDP carriers, each beside a fake router carrier that keeps what it is given and
// hands the flush commands to the partner session as routed data.
struct FlushOverRouter {
    FlushOverRouter()
    {
        LinkUdpSessions(a, b);
        for (int i = 0; i < 2; ++i) {
            routers[i] = std::make_shared<rdtest::FakeSwitchCarrier>(ends[i]->session, CarrierType::Router);
            ends[i]->session->AddCarrier(routers[i]);
            const std::weak_ptr<RemoteSession> peer = ends[1 - i]->session;
            On(i, [this, i, peer] {
                routers[i]->m_OnQueued = [peer](const rdhelper::CCommand& command) {
                    const auto partner = peer.lock();
                    if (partner && command.GetType() == rdhelper::CMD_UDP_FLUSHSENDBUFFER)
                        partner->GetStrand().Post([partner, command] { partner->ProcessFlushCommand(command); });
                };
            });
            SwitchTo(i, CarrierType::UdpToPartner);
            On(i, [this, i] { ends[i]->carrier->Activate(); });
        }
    }
    ~FlushOverRouter()
    {
        for (int i = 0; i < 2; ++i)
            On(i, [this, i] { routers[i]->m_OnQueued = nullptr; });
    }

    void On(int end, const std::function<void()>& work) { rdtest::RunOnStrand(ends[end]->session->GetStrand(), work); }
    void SwitchTo(int end, CarrierType type)
    {
        On(end, [&] { ends[end]->session->GetCarrierContainer().SwitchToCarrier(int(type), [](bool) {}); });
        EXPECT_TRUE(rdtest::Eventually([&] { return ends[end]->session->GetActiveCarrierType() == int(type); }));
    }
    void Send(int end, const rdtest::UdpRunCommands& commands, uint32_t from, uint32_t to)
    {
        for (uint32_t i = from; i < to; ++i)
            ends[end]->carrier->SendCmd(UdpStreamCommand(commands, i), written[end].Make(), acknowledged[end].Make());
    }
    void Cut()
    {
        a.socket->SetImpairment({.dropPercent = 100});
        b.socket->SetImpairment({.dropPercent = 100});
    }
    // Packet numbers the flush commands queued on a router carry, each within the size limit.
    std::vector<rdhelper::CCommand> Flushes(int end)
    {
        std::vector<rdhelper::CCommand> flushes;
        On(end, [&] {
            for (const auto& queued : routers[end]->m_Queued)
                if (queued.command.GetType() == rdhelper::CMD_UDP_FLUSHSENDBUFFER) {
                    EXPECT_LE(rdhelper::ReadLittleEndian<uint16_t>(queued.command.GetData() + 2),
                              rdasiolib::FlushSendBuffer::kMaxSerializedSize);
                    flushes.push_back(queued.command);
                }
        });
        return flushes;
    }
    uint32_t FlushedCount(int end)
    {
        uint32_t count = 0;
        for (const rdhelper::CCommand& flush : Flushes(end))
            count += rdhelper::ReadLittleEndian<uint32_t>(flush.GetData() + 4);
        return count;
    }
    // The routers confirm everything; then every handler has run once, with success.
    void ExpectEveryHandlerOnce()
    {
        for (int i = 0; i < 2; ++i)
            On(i, [this, i] { routers[i]->Answer({}); });
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(rdtest::Eventually(
                [&] { return written[i].AllCalledOnce() && acknowledged[i].AllCalledOnce(); }))
                << i;
            for (std::size_t k = 0; k < acknowledged[i].Size(); ++k)
                EXPECT_EQ(acknowledged[i][k].code, 0) << i << " " << k;
        }
    }
    // Each command of the run arrived at `end` exactly once.
    void ExpectEachOnce(int end, const rdtest::UdpRunCommands& commands)
    {
        ASSERT_TRUE(rdtest::Eventually([&] { return ends[end]->Handler().Frames().size() >= commands.count; }));
        rdtest::SettleStrand(ends[end]->session->GetStrand());
        const std::vector<std::vector<uint8_t>> frames = ends[end]->Handler().Frames();
        EXPECT_EQ(frames.size(), commands.count);
        for (uint32_t i = 0; i < commands.count; ++i)
            EXPECT_EQ(std::count(frames.begin(), frames.end(), commands.Frame(i)), 1) << i;
    }

    rdplatform::ScopedManualClock clock;
    UdpSessionEnd a{RemoteSession::Dir_Outgoing}, b{RemoteSession::Dir_Incoming};
    UdpSessionEnd* ends[2] = {&a, &b};
    std::shared_ptr<rdtest::FakeSwitchCarrier> routers[2];
    rdtest::HandlerCounts written[2], acknowledged[2];
};

// The path is cut with commands in flight and held back by the send window; both sides lose the
// heartbeat on the test clock and fall back to their router carriers, and the flush hands over
// exactly what the partner had not acknowledged.
TEST(UdpCarrierTest, AfterAHeartbeatLossTheFlushOverTheRouterCarrierDeliversEachUnacknowledgedCommandOnce)
{
    FlushOverRouter run;
    run.a.socket->SetImpairment({.seed = 7, .dropPercent = 5, .duplicatePercent = 2, .reorderWindow = 8, .reorderPercent = 5});
    const uint32_t acknowledgedFirst = 100;
    const rdtest::UdpRunCommands commands(acknowledgedFirst + 80);
    run.Send(0, commands, 0, acknowledgedFirst);
    ASSERT_TRUE(rdtest::Eventually([&] {
        for (uint32_t i = 0; i < acknowledgedFirst; ++i)
            if (run.acknowledged[0][i].calls == 0)
                return false;
        return true;
    }, std::chrono::seconds(60)));
    run.Cut();
    run.Send(0, commands, acknowledgedFirst, commands.count);
    rdtest::SettleStrand(run.a.session->GetStrand());

    auto pass = [&](uint64_t milliseconds) {
        run.clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    };
    for (int tick = 1; tick <= 5; ++tick)
        pass(4000);
    // The switch requests travel nowhere: each side switches when its time is up.
    ASSERT_TRUE(rdtest::Eventually([&] {
        bool asked = true;
        for (int i = 0; i < 2; ++i)
            run.On(i, [&, i] { asked = asked && !run.routers[i]->Switches().empty(); });
        return asked;
    }));
    pass(10000);
    ASSERT_TRUE(rdtest::Eventually([&] {
        return run.a.session->GetActiveCarrierType() == int(CarrierType::Router) &&
               run.b.session->GetActiveCarrierType() == int(CarrierType::Router) && run.a.connection->IsClosing() &&
               run.b.connection->IsClosing();
    }));

    run.ExpectEachOnce(1, commands);
    run.ExpectEveryHandlerOnce();
    EXPECT_EQ(run.FlushedCount(0), commands.count - acknowledgedFirst) << "only what was unacknowledged at the switch";
    EXPECT_EQ(run.Flushes(1).size(), 0u) << "B owed nothing";
}

// Each data stream is delivered in its own order: with the first packet of one stream lost, B
// hands on the other streams' packets behind it, beyond its receive position. The path is then cut
// for good, and A's flush carries them all again: B delivers the missing stream's packets once
// and the others not a second time.
TEST(UdpCarrierTest, AFlushDeliversNothingAgainThatOtherStreamsDeliveredBeyondTheReceivePosition)
{
    FlushOverRouter run;
    // B's acknowledgements and resend requests never reach A.
    run.b.socket->SetImpairment({.dropPercent = 100});
    run.a.socket->FailNextSends({make_error_code(boost::system::errc::no_buffer_space)});
    const rdtest::UdpRunCommands commands(30);
    run.Send(0, commands, 0, commands.count);
    // All but the first stream's, which wait behind its lost first packet.
    const uint32_t ahead = commands.count - commands.count / rdtest::UdpRunCommands::kStreams;
    ASSERT_TRUE(rdtest::Eventually([&] { return run.b.Handler().Frames().size() == ahead; }));
    run.Cut();

    auto pass = [&](uint64_t milliseconds) {
        run.clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    };
    for (int tick = 1; tick <= 5; ++tick)
        pass(4000);
    ASSERT_TRUE(rdtest::Eventually([&] {
        bool asked = true;
        for (int i = 0; i < 2; ++i)
            run.On(i, [&, i] { asked = asked && !run.routers[i]->Switches().empty(); });
        return asked;
    }));
    pass(10000);
    ASSERT_TRUE(rdtest::Eventually([&] {
        return run.a.session->GetActiveCarrierType() == int(CarrierType::Router) &&
               run.b.session->GetActiveCarrierType() == int(CarrierType::Router);
    }));
    EXPECT_EQ(run.FlushedCount(0), commands.count) << "nothing was acknowledged";
    run.ExpectEachOnce(1, commands);
}

// B has everything A sent, but A never heard so. A's flush reaches B only after B's UDP carrier,
// switched away from, has ended and left a state of its end in the slot: that state still knows
// how far B had received, and B delivers nothing twice.
TEST(UdpCarrierTest, AFlushReadAfterTheUdpCarrierEndedDeliversNothingReceivedBefore)
{
    FlushOverRouter run;
    run.On(0, [&] { run.routers[0]->m_OnQueued = nullptr; });
    run.b.socket->SetImpairment({.dropPercent = 100});
    const rdtest::UdpRunCommands commands(20);
    run.Send(0, commands, 0, commands.count);
    ASSERT_TRUE(rdtest::Eventually([&] { return run.b.Handler().Frames().size() == commands.count; }));
    run.Cut();
    auto pass = [&](uint64_t milliseconds) {
        run.clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    };
    for (int tick = 1; tick <= 5; ++tick)
        pass(4000);
    ASSERT_TRUE(rdtest::Eventually([&] {
        bool asked = true;
        for (int i = 0; i < 2; ++i)
            run.On(i, [&, i] { asked = asked && !run.routers[i]->Switches().empty(); });
        return asked;
    }));
    pass(10000);
    ASSERT_TRUE(rdtest::Eventually([&] {
        return run.a.session->GetActiveCarrierType() == int(CarrierType::Router) &&
               run.b.session->GetCarrierByIndex(uint32_t(CarrierType::UdpToPartner)) == nullptr;
    }));
    const std::vector<rdhelper::CCommand> flushes = run.Flushes(0);
    ASSERT_FALSE(flushes.empty());
    for (const rdhelper::CCommand& flush : flushes)
        run.b.session->GetStrand().Post([session = run.b.session, flush] { session->ProcessFlushCommand(flush); });
    rdtest::SettleStrand(run.b.session->GetStrand());
    run.ExpectEachOnce(1, commands);
}

// A partner that left UDP sends its flush over the router carrier and then goes on there. While
// this side's UDP carrier still works, reading the flush waits for the connection's receive
// position: what came after it over the router must not overtake the flushed commands.
TEST(UdpCarrierTest, CommandsThatFollowAFlushAreHandledAfterTheFlushedOnes)
{
    UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
    LinkUdpSessions(a, b);
    rdtest::RunOnStrand(b.session->GetStrand(), [&] { EXPECT_TRUE(b.carrier->Activate()); });
    const rdtest::UdpRunCommands commands(2 * rdtest::UdpRunCommands::kStreams);
    std::vector<uint8_t> flushed = commands.Frame(0);
    const uint32_t stream = rdtest::UdpRunCommands::kStreams;
    rdtest::RunOnStrand(b.session->GetStrand(), [&] {
        b.session->ProcessFlushCommand(rdasiolib::MakeFlushSendBufferCmd({1}, flushed, true));
        // The same stream's next command, sent after the flush over the router carrier.
        b.session->ProcessCommand(UdpStreamCommand(commands, stream), CarrierType::Router);
    });
    ASSERT_TRUE(rdtest::Eventually([&] { return b.Handler().Frames().size() == 2; }));
    std::vector<uint32_t> order;
    for (const std::vector<uint8_t>& frame : b.Handler().Frames())
        order.push_back(rdhelper::ReadLittleEndian<uint32_t>(frame.data() + rdhelper::CCommand::V1HeaderSize + 12));
    EXPECT_EQ(order, (std::vector<uint32_t>{0, stream}));
}

// A partner interleaves flushes with its other commands while this side's UDP carrier works. One read of the connection's receive position serves every flush that came
// meanwhile: a read per flush let the held-back commands grow with every flush the partner sent
// faster than the connection answered.
TEST(UdpCarrierTest, OneReadOfTheReceivePositionReleasesEveryFlushAndCommandHeldMeanwhile)
{
    UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
    LinkUdpSessions(a, b);
    constexpr uint32_t kPairs = 200;
    const rdtest::UdpRunCommands commands(2 * kPairs);
    std::promise<std::size_t> handed;
    rdtest::RunOnStrand(b.session->GetStrand(), [&] {
        for (uint32_t i = 0; i < kPairs; ++i) {
            // Over the router, or now and then over UDP itself, which nothing holds back.
            b.session->ProcessCommand(rdasiolib::MakeFlushSendBufferCmd({i + 1}, commands.Frame(i), true),
                                      i % 4 == 3 ? CarrierType::UdpToPartner : CarrierType::Router);
            b.session->ProcessCommand(UdpStreamCommand(commands, kPairs + i), CarrierType::Router);
        }
        // Behind the first read on the connection's strand, and behind its answer on the session's.
        b.connection->GetStrand().Post([&] {
            b.session->GetStrand().Post([&] { handed.set_value(b.Handler().Frames().size()); });
        });
    });
    std::future<std::size_t> count = handed.get_future();
    ASSERT_EQ(count.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(count.get(), 2 * kPairs);
    EXPECT_TRUE(rdtest::Eventually([&] { return b.Handler().Frames().size() == 2 * kPairs; }));
}

// B hands on the other streams' packets behind a lost one, beyond its receive position. Each flush
// the partner sends while B's UDP carrier works makes B read that position: a read hands the
// packets delivered ahead since the one before, which B's carrier keeps, so a flush still delivers
// none of them twice, while a read per small flush command no longer walks them all again.
TEST(UdpCarrierTest, AReadOfTheReceivePositionHandsOnlyWhatWasDeliveredAheadSinceTheLastRead)
{
    // No resend on a timer meanwhile.
    rdplatform::ScopedManualClock clock;
    UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
    LinkUdpSessions(a, b);
    // B's resend requests never reach A, and A's first datagram is lost.
    b.socket->SetImpairment({.dropPercent = 100});
    a.socket->FailNextSends({make_error_code(boost::system::errc::no_buffer_space)});
    const rdtest::UdpRunCommands commands(30);
    for (uint32_t i = 0; i < commands.count; ++i)
        a.carrier->SendCmd(UdpStreamCommand(commands, i), {}, {});
    const uint32_t ahead = commands.count - commands.count / rdtest::UdpRunCommands::kStreams;
    ASSERT_TRUE(rdtest::Eventually([&] { return b.Handler().Frames().size() == ahead; }));

    // A's flush of everything, as if it had left UDP; packet numbers start at 1.
    std::vector<uint32_t> ids;
    std::vector<uint8_t> frames;
    for (uint32_t i = 0; i < commands.count; ++i) {
        ids.push_back(i + 1);
        const std::vector<uint8_t> frame = commands.Frame(i);
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    const rdhelper::CCommand flush = rdasiolib::MakeFlushSendBufferCmd(ids, frames, true);
    for (int round = 0; round < 2; ++round) {
        rdtest::RunOnStrand(b.session->GetStrand(), [&] { b.session->ProcessFlushCommand(flush); });
        rdtest::SettleStrand(b.session->GetStrand());
        EXPECT_EQ(b.Handler().Frames().size(), commands.count) << "round " << round;
    }
    std::promise<std::size_t> handed;
    b.connection->ReadReceivePosition(
        [&](rdasiolib::UdpPacketNumber, const std::vector<uint32_t>& numbers) { handed.set_value(numbers.size()); });
    std::future<std::size_t> count = handed.get_future();
    ASSERT_EQ(count.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(count.get(), 0u);
}

// A handler that throws, while a flush is read or a held command handed on, must not leave the
// router carrier's later commands held for good.
TEST(UdpCarrierTest, AHandlerThatThrowsDuringAFlushLeavesNoCommandHeld)
{
    const rdtest::UdpRunCommands commands(2);
    const rdhelper::CCommand faulty(95);
    std::vector<uint8_t> faultyFrame;
    faulty.WriteV1ToBuffer(faultyFrame);
    struct Case {
        const char* name;
        std::vector<uint8_t> flushed;
        bool faultyHeld;
    };
    for (const Case& c : {Case{"flushed command throws", faultyFrame, false},
                          Case{"held command throws", commands.Frame(0), true}}) {
        SCOPED_TRACE(c.name);
        UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
        LinkUdpSessions(a, b);
        b.Handler().throwOn = 95;
        // The read of the receive position answers once this has run: what follows the flush waits.
        rdtest::RunOnStrand(b.session->GetStrand(), [&] {
            b.session->ProcessFlushCommand(rdasiolib::MakeFlushSendBufferCmd({1}, c.flushed, true));
            if (c.faultyHeld)
                b.session->ProcessCommand(faulty, CarrierType::Router);
            b.session->ProcessCommand(UdpStreamCommand(commands, 1), CarrierType::Router);
        });
        const std::size_t expected = c.faultyHeld ? 2 : 1;
        EXPECT_TRUE(rdtest::Eventually([&] { return b.Handler().Frames().size() == expected; }));
        // And the next command is not held either.
        rdtest::RunOnStrand(b.session->GetStrand(), [&] {
            b.session->ProcessCommand(UdpStreamCommand(commands, 0), CarrierType::Router);
        });
        EXPECT_EQ(b.Handler().Frames().size(), expected + 1);
    }
}

// A's flush reaches B while B's UDP carrier still works: reading it takes none of B's own
// unacknowledged commands, which B's own switch later hands over whole; a flush command that
// comes twice delivers nothing the second time.
TEST(UdpCarrierTest, AFlushReadBeforeThisSideSwitchesLeavesItsOwnUnacknowledgedCommandsToItsSwitch)
{
    FlushOverRouter run;
    run.Cut();
    const rdtest::UdpRunCommands fromA(20), fromB(60);
    run.Send(0, fromA, 0, fromA.count);
    run.Send(1, fromB, 0, fromB.count);
    rdtest::SettleStrand(run.b.session->GetStrand());
    rdtest::SettleStrand(run.b.connection->GetStrand());

    run.SwitchTo(0, CarrierType::Router);
    run.ExpectEachOnce(1, fromA);
    EXPECT_EQ(run.b.session->GetActiveCarrierType(), int(CarrierType::UdpToPartner));
    run.SwitchTo(1, CarrierType::Router);
    run.ExpectEachOnce(0, fromB);
    EXPECT_EQ(run.FlushedCount(1), fromB.count) << "held back by the send window and all";

    for (const rdhelper::CCommand& flush : run.Flushes(0))
        run.b.session->GetStrand().Post([session = run.b.session, flush] { session->ProcessFlushCommand(flush); });
    rdtest::SettleStrand(run.b.session->GetStrand());
    run.ExpectEachOnce(1, fromA);
    run.ExpectEveryHandlerOnce();
}

// The error codes each handler of a command ran with, in the order they ran.
struct HandlerRuns {
    using Errors = std::vector<boost::system::error_code>;

    rdasiolib::Carrier::Handler Written()
    {
        return [this](const boost::system::error_code& error) { Add(written, error); };
    }
    rdasiolib::Carrier::Handler Acknowledged()
    {
        return [this](const boost::system::error_code& error) { Add(acknowledged, error); };
    }
    bool Ran(std::size_t each) const
    {
        std::lock_guard held(lock);
        return written.size() >= each && acknowledged.size() >= each;
    }
    void Add(Errors& errors, const boost::system::error_code& error)
    {
        std::lock_guard held(lock);
        errors.push_back(error);
    }

    mutable std::mutex lock;
    Errors written;
    Errors acknowledged;
};

TEST(UdpCarrierTest, ACarrierWithoutAConnectionFailsEveryCommandItIsGivenAndKeepsNone)
{
    UdpSessionEnd a(RemoteSession::Dir_Outgoing);
    a.Link(a);
    rdtest::RunOnStrand(a.session->GetStrand(), [&] { a.carrier->DetachConnections(); });
    const rdtest::UdpRunCommands commands(2);
    HandlerRuns runs;
    // An unnumbered command and a numbered one, each in a batch of its own.
    for (const rdhelper::CCommand& command : {rdhelper::CCommand(95), UdpStreamCommand(commands, 0)}) {
        a.carrier->SendCmd(command, runs.Written(), runs.Acknowledged());
        rdtest::SettleStrand(a.session->GetStrand());
    }
    EXPECT_TRUE(rdtest::Eventually([&] { return runs.Ran(2); }));
    rdtest::SettleStrand(a.session->GetStrand());
    const HandlerRuns::Errors ending(2, rdasiolib::error::make_error_code(rdasiolib::error::remote_session_ending));
    EXPECT_EQ(runs.written, ending);
    EXPECT_EQ(runs.acknowledged, ending);
}

// The connection still writes a batch when the session has gone: the batch's handlers run once
// with the write's result all the same.
TEST(UdpCarrierTest, ABatchWrittenAfterTheSessionWentCompletesItsHandlersOnce)
{
    for (const boost::system::error_code result :
         {boost::system::error_code{}, boost::system::error_code(boost::asio::error::host_unreachable)}) {
        SCOPED_TRACE(result.message());
        UdpSessionEnd a(RemoteSession::Dir_Outgoing);
        a.Link(a);
        a.socket->HoldCompletions(true);
        HandlerRuns runs;
        a.carrier->SendCmd(rdhelper::CCommand(95), runs.Written(), runs.Acknowledged());
        ASSERT_TRUE(rdtest::Eventually([&] { return a.socket->GetHeldCompletions() == 1; }));
        a.connection->setRemoteSession(nullptr);
        rdtest::SettleStrand(a.connection->GetStrand());
        rdtest::SettleStrand(a.session->GetStrand());
        const std::weak_ptr<RemoteSession> gone = a.session;
        a.session.reset();
        ASSERT_TRUE(gone.expired());

        rdtest::RunOnStrand(a.connection->GetStrand(), [&] { a.socket->CompleteHeld(result); });
        EXPECT_TRUE(rdtest::Eventually([&] { return runs.Ran(1); }));
        rdtest::SettleStrand(a.connection->GetStrand());
        EXPECT_EQ(runs.written, HandlerRuns::Errors{result});
        EXPECT_EQ(runs.acknowledged, HandlerRuns::Errors{result});
    }
}

// The session ends while the partner acknowledges nothing: its UDP carrier's state keeps the
// commands the send window holds, and their acknowledgement handlers hold the session, as a
// sender that owns it does. Each handler learns of the end once, and the session goes.
TEST(UdpCarrierTest, ASessionEndingWithUnacknowledgedCommandsFailsTheirHandlersAndGoes)
{
    UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
    LinkUdpSessions(a, b);
    b.socket->SetImpairment({.dropPercent = 100});
    // Beyond the 40960-byte window: some wait behind it.
    const rdtest::UdpRunCommands commands(600);
    HandlerRuns runs;
    for (uint32_t i = 0; i < commands.count; ++i)
        a.carrier->SendCmd(UdpStreamCommand(commands, i), {},
                           [session = a.session, acknowledged = runs.Acknowledged()](
                               const boost::system::error_code& error) { acknowledged(error); });
    ASSERT_TRUE(rdtest::Eventually([&] { return a.connection->GetSendQueueCount() > 0; }))
        << "the window must be full";

    a.session->EndAllCarriers(true);
    ASSERT_TRUE(rdtest::Eventually([&] { return a.session->IsEnded(); }));
    a.connection->Close(false);
    rdtest::SettleStrand(a.connection->GetStrand());
    rdtest::SettleStrand(a.session->GetStrand());
    const std::weak_ptr<RemoteSession> gone = a.session;
    a.session.reset();
    a.carrier.reset();

    EXPECT_TRUE(rdtest::Eventually([&] {
        std::lock_guard held(runs.lock);
        return runs.acknowledged.size() >= commands.count;
    }));
    EXPECT_TRUE(rdtest::Eventually([&] { return gone.expired(); }));
    std::lock_guard held(runs.lock);
    EXPECT_EQ(runs.acknowledged, HandlerRuns::Errors(commands.count, rdasiolib::error::make_error_code(
                                                                         rdasiolib::error::remote_session_ending)));
}

TEST(UdpCarrierTest, ACarrierOverALegacyConnectionRunsNoHeartbeat)
{
    UdpSessionEnd a(RemoteSession::Dir_Outgoing), b(RemoteSession::Dir_Incoming);
    a.connection->SetLegacy(true);
    LinkUdpSessions(a, b);
    rdtest::RunOnStrand(a.session->GetStrand(), [&] { EXPECT_TRUE(a.carrier->Activate()); });
    EXPECT_FALSE(a.carrier->GetHeartbeat()->IsStarted());
    EXPECT_EQ(a.carrier->GetCarrierKind(), CarrierType::UdpToPartner);
    EXPECT_EQ(a.connection->GetCarrier(), a.carrier);
}

TEST(UdpCarrierTest, TheFactoryTakesOnlyAUdpConnectionWithAUdpCarrierType)
{
    UdpSessionEnd a(RemoteSession::Dir_Outgoing);
    auto made = [&](CarrierType type) {
        try {
            rdasiolib::CarrierFactory::CreateUdpCarrier(a.session, a.connection, type, true);
            return std::string("made");
        } catch (const rdhelper::CException& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(made(CarrierType::None), "CarrierFactory::CreateUdpCarrier: resulting carrier is ambiguous");
    EXPECT_EQ(made(CarrierType::Router), "CarrierFactory::CreateUdpCarrier: incompatible connection");
    EXPECT_EQ(made(CarrierType::UdpToRouter), "made");
}

} // namespace
