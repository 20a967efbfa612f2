#include "transport/TcpCarrierBase.h"

#include "core/CCommand.h"
#include "core/LogRepeatLimiter.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StreamCarrierLoopback.h"
#include "transport/AsioLibError.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using rdasiolib::RemoteSession;
using rdhelper::CCommand;
using rdtest::Command;
using rdtest::Frame;
using rdtest::HandlerCounts;
using rdtest::StreamCarrierLoopback;

constexpr int kBaseEnding = rdasiolib::error::remote_session_ending;
constexpr uint32_t kWholeMarks = CCommand::FlagFirstPiece | CCommand::FlagLastPiece;

std::vector<uint32_t> Numbers(const std::vector<Frame>& frames)
{
    std::vector<uint32_t> numbers;
    for (const Frame& frame : frames)
        numbers.push_back(frame.number);
    return numbers;
}

class TcpCarrierBaseTest : public ::testing::Test {
protected:
    void Advance(std::chrono::milliseconds step)
    {
        clock.Advance(uint64_t(step.count()));
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        link->Settle();
    }
    int LogCount(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    std::unique_ptr<StreamCarrierLoopback> link = std::make_unique<StreamCarrierLoopback>();
};

TEST_F(TcpCarrierBaseTest, CommandsQueuedDuringAWriteGoOutInOneWriteWithConsecutiveNumbers)
{
    link->PeerSends(rdtest::NumberedFrame(300, 1) + rdtest::NumberedFrame(301, 2), 2);
    link->OnStrand([&] {
        link->carrier->SendCmd(Command(200, "first"), {}, {});
        for (uint16_t type : {201, 202, 203})
            link->carrier->SendCmd(Command(type, std::string(type - 200, 'x')), {}, {});
    });
    const std::vector<Frame> frames = link->ReadFrames(4);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(Numbers(frames), (std::vector<uint32_t>{1, 2, 3, 4}));
    for (const Frame& frame : frames) {
        EXPECT_EQ(frame.ack, 2u);
        EXPECT_EQ(frame.flags, CCommand::FlagNumbered | CCommand::FlagAckValid | kWholeMarks);
    }
    EXPECT_EQ(frames[0].payload, "first");
    EXPECT_EQ(frames[3].payload, "xxx");
    link->Settle();
    EXPECT_EQ(link->Writes(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(link->State().SendCacheCount, 4u);
}

TEST_F(TcpCarrierBaseTest, AVersionOneSessionSendsShortHeadersAndKeepsNothing)
{
    link = std::make_unique<StreamCarrierLoopback>(StreamCarrierLoopback::MakeCarrier(false));
    HandlerCounts done, acked;
    link->carrier->SendCmd(Command(200, "ab"), done.Make(), acked.Make());
    // Ack handlers of unnumbered commands are refused at once, on the strand.
    link->Settle();
    EXPECT_EQ(acked[0].code, rdasiolib::error::ack_handler_needs_v2);
    const std::vector<Frame> frames = link->ReadFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 200);
    EXPECT_EQ(frames[0].payload, "ab");
    ASSERT_TRUE(rdtest::Eventually([&] { return done[0].calls == 1; }));
    EXPECT_EQ(done[0].code, 0);
    const auto state = link->State();
    EXPECT_EQ(state.LastCmdSent, 0u);
    EXPECT_EQ(state.SendCacheCount, 0u);
}

TEST_F(TcpCarrierBaseTest, AcknowledgementsTrimTheCacheUpToTheirNumber)
{
    HandlerCounts done, acked;
    for (int i = 0; i < 9; ++i)
        link->carrier->SendCmd(Command(200, "payload"), done.Make(), acked.Make());
    ASSERT_EQ(link->ReadFrames(9).size(), 9u);
    ASSERT_TRUE(rdtest::Eventually([&] { return done.AllCalledOnce(); }));
    link->PeerSends(rdtest::AckFrame(4), 1);
    EXPECT_EQ(link->State().SendCacheCount, 5u);

    link->PeerSends(rdtest::AckFrame(7), 2);
    auto state = link->State();
    EXPECT_EQ(state.SendCacheCount, 2u);
    EXPECT_EQ(state.SendCacheBytes, 14u);
    EXPECT_EQ(state.LastAckReceived, 7u);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(acked[i].calls, i < 7 ? 1 : 0) << "command " << i + 1;

    // The same number, one never sent and an older one change nothing.
    link->PeerSends(rdtest::AckFrame(7) + rdtest::AckFrame(12) + rdtest::AckFrame(3), 5);
    EXPECT_EQ(link->State(), state);
    EXPECT_EQ(LogCount("sent invalid AckNumber 12, CmdNumber: 0, LastAckRecv: 7, LastCmdSent: 9"), 1);
    EXPECT_EQ(LogCount("unexpected AckNumber 3, LastAckReceived 7"), 1);

    link->PeerSends(rdtest::AckFrame(9), 6);
    EXPECT_TRUE(acked.AllCalledOnce());
    EXPECT_EQ(acked[8].code, 0);
    EXPECT_EQ(link->State().SendCacheCount, 0u);
}

TEST_F(TcpCarrierBaseTest, ALoneCommandIsAcknowledgedOnceAfterFiveSeconds)
{
    link->PeerSends(rdtest::NumberedFrame(300, 1), 1);
    Advance(std::chrono::milliseconds(4999));
    EXPECT_TRUE(link->Writes().empty());
    Advance(std::chrono::milliseconds(1));
    const std::vector<Frame> frames = link->ReadFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, rdhelper::CMD_ACK);
    EXPECT_EQ(frames[0].ack, 1u);
    EXPECT_EQ(frames[0].number, 0u);
    EXPECT_EQ(frames[0].flags, CCommand::FlagAckValid | kWholeMarks);
    Advance(std::chrono::seconds(30));
    EXPECT_EQ(link->Writes().size(), 1u);
}

TEST_F(TcpCarrierBaseTest, ACommandSentWithinFiveSecondsCarriesTheAcknowledgement)
{
    link->PeerSends(rdtest::NumberedFrame(300, 1), 1);
    Advance(std::chrono::seconds(2));
    link->carrier->SendCmd(Command(200), {}, {});
    const std::vector<Frame> frames = link->ReadFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].ack, 1u);
    Advance(std::chrono::seconds(10));
    EXPECT_EQ(link->Writes().size(), 1u);
    EXPECT_TRUE(link->ArrivedFrames().empty());
}

TEST_F(TcpCarrierBaseTest, AfterAWriteErrorUnnumberedHandlersFailAndNumberedCommandsAreResent)
{
    HandlerCounts done;
    link->OnStrand([&] {
        link->carrier->SendCmd(Command(199, "written"), {}, {});
        // The next write holds the three commands queued while the first is outstanding.
        link->carrier->m_FailNextWrite = true;
        link->carrier->SendCmd(Command(200, "kept"), done.Make(), {});
        link->carrier->SendCmd(Command(201, "kept too"), done.Make(), {});
        link->carrier->SendCmd(Command(rdhelper::CMD_ACK), done.Make(), {});
    });
    ASSERT_EQ(link->ReadFrames(1).size(), 1u);
    ASSERT_TRUE(rdtest::Eventually([&] { return done[2].calls == 1; }));
    link->Settle();
    EXPECT_EQ(done[2].code, int(boost::asio::error::broken_pipe));
    EXPECT_EQ(done[0].calls + done[1].calls, 0);
    EXPECT_EQ(LogCount("HandleWrite(): Error"), 1);
    ASSERT_EQ(link->State().SendCacheCount, 3u);

    link->OnStrand([&] {
        link->carrier->ResendSendCache();
        link->carrier->Flush();
    });
    const std::vector<Frame> frames = link->ReadFrames(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Numbers(frames), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(frames[2].payload, "kept too");
    ASSERT_TRUE(rdtest::Eventually([&] { return done[0].calls == 1 && done[1].calls == 1; }));
    EXPECT_EQ(done[0].code, 0);
    // The cache keeps its entries and takes none of them twice.
    EXPECT_EQ(link->State().SendCacheCount, 3u);
    EXPECT_EQ(LogCount("Tried to insert duplicate CmdNumber"), 3);
    EXPECT_EQ(link->Writes(), (std::vector<uint32_t>{1, 3, 3}));
    // The failed batch left nothing outstanding behind it.
    uint64_t outstanding = 1;
    link->OnStrand([&] { outstanding = link->carrier->GetCongestionControl().GetOutstandingBytes(); });
    EXPECT_EQ(outstanding, 0u);
    EXPECT_EQ(LogCount("CongestionControl::BytesWereSent()"), 0);
}

TEST_F(TcpCarrierBaseTest, AReconnectRequestAtTheFrontIsWrittenAloneAheadOfHeldBackCommands)
{
    HandlerCounts acked;
    link->carrier->m_Reconnecting = true;
    link->OnStrand([&] {
        link->carrier->SendCmd(Command(200), {}, {});
        link->carrier->SendCmd(Command(201), {}, {});
        link->carrier->SendCmdFront(Command(rdhelper::CMD_RECONNECT_TO_SESSION, "12345678"), {}, acked.Make(), true);
    });
    EXPECT_EQ(acked[0].code, rdasiolib::error::ack_handler_needs_v2);
    const std::vector<Frame> request = link->ReadFrames(1);
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].type, rdhelper::CMD_RECONNECT_TO_SESSION);
    EXPECT_EQ(request[0].number, 0u);
    EXPECT_EQ(request[0].flags & CCommand::FlagNumbered, 0u);
    link->carrier->m_Reconnecting = false;
    link->OnStrand([&] { link->carrier->Flush(); });
    EXPECT_EQ(Numbers(link->ReadFrames(2)), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(link->Writes(), (std::vector<uint32_t>{1, 2}));
}

struct LimitCase {
    const char* name;
    RemoteSession::RemoteSessionType type;
    // The marker of the line's level: an error for routing sessions, a warning for the others.
    const char* marker;
    friend void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.name; }
};

class TcpCarrierLimitTest : public TcpCarrierBaseTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TcpCarrierLimitTest, PassingTheSendQueueLimitEndsTheCarrier)
{
    // Without a connection nothing is written, so the queue only grows.
    const auto carrier = StreamCarrierLoopback::MakeCarrier(true, GetParam().type);
    const auto session = std::static_pointer_cast<rdtest::FakeRemoteSession>(carrier->GetRemoteSession());
    const CCommand big = Command(200, std::string(CCommand::MaxPayloadLength, 'b'));
    const std::size_t count = rdasiolib::TcpCarrierBase::kQueueByteLimit / CCommand::MaxPayloadLength + 1;
    HandlerCounts done;
    std::promise<void> queued;
    session->GetStrand().Post([&] {
        for (std::size_t i = 0; i < count; ++i)
            carrier->SendCmd(big, done.Make(), {});
        queued.set_value();
    });
    queued.get_future().wait();
    link->Settle();
    EXPECT_EQ(LogCount(GetParam().marker + ("Carrier[" + std::to_string(session->GetSessionKey())) +
                       "]::SendCmdHelper(): SendQueue reached size limit, SendQueue: " + std::to_string(count)),
              1);
    EXPECT_EQ(session->RemovedCarriers().size(), 1u);
    EXPECT_TRUE(done.AllCalledOnce());
    EXPECT_EQ(done[0].code, kBaseEnding);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, TcpCarrierLimitTest,
    ::testing::Values(LimitCase{"Routing", RemoteSession::SessionType_RoutingSession, "!! "},
                      LimitCase{"MainKeepAlive", RemoteSession::SessionType_MainKeepAliveConnection, "!  "},
                      LimitCase{"MasterConnect", RemoteSession::SessionType_MasterConnect, "!  "}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// A router that reads everything and acknowledges nothing: the send cache grows by what each write
// takes, past its limit, while the send queue never does; then the carrier ends.
TEST_F(TcpCarrierBaseTest, APartnerThatAcknowledgesNothingEndsTheCarrierAtTheSendCacheLimit)
{
    link = std::make_unique<StreamCarrierLoopback>(
        StreamCarrierLoopback::MakeCarrier(true, RemoteSession::SessionType_MainKeepAliveConnection));
    const CCommand big = Command(200, std::string(CCommand::MaxPayloadLength, 'c'));
    // A quarter of the limit each round: after four the cache holds the limit exactly.
    const std::size_t perRound = rdasiolib::TcpCarrierBase::kQueueByteLimit / CCommand::MaxPayloadLength / 4;
    HandlerCounts acked;
    const auto sendRound = [&] {
        link->OnStrand([&] {
            for (std::size_t i = 0; i < perRound; ++i)
                link->carrier->SendCmd(big, {}, acked.Make());
        });
    };
    for (int round = 0; round < 4; ++round) {
        sendRound();
        ASSERT_EQ(link->ReadFrames(perRound).size(), perRound);
    }
    ASSERT_TRUE(rdtest::Eventually([&] { return link->State().CurrentSendQueueCount == 0; }));
    EXPECT_EQ(link->State().SendCacheBytes, rdasiolib::TcpCarrierBase::kQueueByteLimit);
    EXPECT_TRUE(link->session->RemovedCarriers().empty());

    sendRound();
    ASSERT_TRUE(rdtest::Eventually([&] { return link->session->RemovedCarriers().size() == 1; }));
    EXPECT_EQ(LogCount("!  Carrier[" + std::to_string(link->session->GetSessionKey()) +
                       "]::MoveSendQueueToCurrentSendQueue(): SendCache reached size limit"),
              1);
    EXPECT_EQ(LogCount("SendQueue reached size limit"), 0);
    ASSERT_TRUE(rdtest::Eventually([&] { return acked.AllCalledOnce(); }));
    EXPECT_EQ(acked[0].code, kBaseEnding);
}

TEST_F(TcpCarrierBaseTest, InvalidAcknowledgementsOfOnePartnerAreLoggedAFewTimesAndThenCounted)
{
    constexpr int kSent = 50;
    std::string frames;
    for (int i = 0; i < kSent; ++i)
        frames += rdtest::AckFrame(uint32_t(1000 + i));
    link->PeerSends(frames, kSent);
    const int logged = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(LogCount("sent invalid AckNumber"), logged);

    // Once the window has passed, the next one brings the count of those left out.
    clock.Advance(rdhelper::LogRepeatLimiter::kWindowMilliseconds);
    link->PeerSends(rdtest::AckFrame(5000), kSent + 1);
    EXPECT_EQ(LogCount("!  Carrier[" + std::to_string(link->session->GetSessionKey()) +
                       "]: HandleAckNumber(): sent invalid AckNumber repeated " + std::to_string(kSent - logged) +
                       " more times"),
              1);
    EXPECT_EQ(LogCount("sent invalid AckNumber 5000"), 1);
}

TEST_F(TcpCarrierBaseTest, ACarrierDestroyedWithoutEndingCompletesWhatItHeld)
{
    HandlerCounts done, acked;
    {
        const auto carrier = StreamCarrierLoopback::MakeCarrier();
        carrier->SendCmd(Command(200), done.Make(), acked.Make());
        carrier->SendCmd(Command(201), done.Make(), acked.Make());
        link->Settle();
    }
    link->Settle();
    EXPECT_TRUE(done.AllCalledOnce());
    EXPECT_TRUE(acked.AllCalledOnce());
    EXPECT_EQ(acked[1].code, kBaseEnding);
}

// Sends, partner acknowledgements, failed writes and resends in a random order from the test
// thread, while the I/O worker runs the carrier, then one way of ending the send: every handler
// must have been called exactly once.
TEST_F(TcpCarrierBaseTest, EveryHandlerIsCalledExactlyOnceWhateverEndsTheSend)
{
    enum Finish { EndIt, PeerCloses, Destroy, FinishCount };
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        link = std::make_unique<StreamCarrierLoopback>();
        HandlerCounts done, acked;
        uint32_t highest = 0;
        for (int step = 0; step < 40; ++step) {
            switch (random() % 5) {
            case 0:
            case 1:
                link->carrier->SendCmd(Command(random() % 2 ? 200 : rdhelper::CMD_ACK, "data"), done.Make(), acked.Make());
                break;
            case 2:
                for (const Frame& frame : link->ArrivedFrames())
                    highest = std::max(highest, frame.number);
                if (highest != 0)
                    link->peer.Send(rdtest::AckFrame(random() % highest + 1));
                break;
            case 3: link->carrier->m_FailNextWrite = true; break;
            case 4:
                link->OnStrand([&] {
                    link->carrier->ResendSendCache();
                    link->carrier->Flush();
                });
                break;
            }
        }
        switch (Finish(random() % FinishCount)) {
        case EndIt: link->carrier->EndCarrier(random() % 2 == 0); break;
        case PeerCloses: link->peer.Reset(); break;
        case Destroy:
            link->carrier->DetachConnections();
            link->carrier.reset();
            break;
        case FinishCount: break;
        }
        ASSERT_TRUE(rdtest::Eventually([&] { return done.AllCalledOnce() && acked.AllCalledOnce(); }));
        link.reset();
        EXPECT_TRUE(done.AllCalledOnce());
        EXPECT_TRUE(acked.AllCalledOnce());
    }
}

} // namespace
