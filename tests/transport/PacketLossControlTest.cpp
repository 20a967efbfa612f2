/*
 * Checks the receiving side of the reliable transport: it finds gaps in the packet numbers, asks
 * for the missing packets, holds stream data back until it is in order and tells the partner what
 * has arrived. Process() takes a packet in and returns it if it can be delivered now;
 * GetNextDeliverable() then hands out what that packet released. Acknowledgements go out at once
 * in some cases and otherwise by a timer, and a second timer repeats overdue resend requests. The
 * timers are fired by hand and the clock is advanced by hand, so the steps run without waiting.
 * The flow control is a recorder that shows which acknowledgements were passed on.
 */
#include "transport/PacketLossControl.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "support/FakeUdpControlConnection.h"
#include "support/LogCapture.h"
#include "support/StampedUdpCmdBuffer.h"
#include "transport/CReceiveCacheManager.h"
#include "transport/IFlowControlAccess.h"

#include "transport/UdpStatistics.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using rdasiolib::IUdpCmdBuffer;
using rdasiolib::UdpStatistics;
using rdasiolib::PacketLossControl;
using rdasiolib::UdpPacketNumber;
using rdtest::NumberedUdpCommand;
using RequestNumbers = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

constexpr uint16_t kAckType = rdhelper::CMD_UDP_ACKPACKETS;
constexpr uint16_t kResendType = rdhelper::CMD_UDP_RESENDPACKETS;

// Its highestSent of 9 is the second number in the acknowledgements the tests expect, such as {3,
// 9}: 3 received in order, 9 sent. PacketsAcknowledged() and OnAcknowledgement() are recorded
// apart, so a test can tell which of the two was called.
class RecordingFlow : public rdasiolib::IFlowControlAccess {
public:
    UdpPacketNumber GetHighestSentNumber() override { return highestSent; }
    bool HasUnacknowledged() override { return unacknowledged; }
    void PacketsAcknowledged(const UdpPacketNumber& upTo) override { acknowledged.push_back(upTo); }
    void OnAcknowledgement(const UdpPacketNumber& acknowledged, const AckDetail&) override
    {
        reported.push_back(acknowledged.number);
    }
    UdpPacketNumber highestSent{9, false};
    bool unacknowledged = false;
    std::vector<UdpPacketNumber> acknowledged;
    std::vector<uint32_t> reported;
};

// Opens ContinueReceivingAfter() to the tests, so that reception can start just below the wrap.
class TestLossControl : public PacketLossControl {
public:
    using PacketLossControl::ContinueReceivingAfter;
    using PacketLossControl::PacketLossControl;
};

// A started loss control on fake timers (the acknowledgement timer is made first, the gap timer
// at the start) and a manual clock for the gaps' request times.
struct LossFixture {
    // Declared first, so manual time is in force before the loss control is built and until after
    // it is gone.
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context service;
    rdhelper::CStrand strand{service};
    rdtest::FakeUdpControlConnection connection;
    rdtest::FakeControlTimers timers;
    std::shared_ptr<TestLossControl> loss =
        std::make_shared<TestLossControl>(connection, &strand, timers.Factory());
    std::shared_ptr<RecordingFlow> flow = std::make_shared<RecordingFlow>();

    LossFixture()
    {
        loss->Start();
        loss->SetFlowControlAccess(flow);
    }
    ~LossFixture() { loss->Stop(); }

    rdtest::FakeControlTimer& AckTimer() { return *timers.made.at(0); }
    rdtest::FakeControlTimer& GapTimer() { return *timers.made.at(1); }

    // A packet of data stream 1 whose stream sequence is its packet number; the data it delivers.
    std::shared_ptr<IUdpCmdBuffer> Receive(uint32_t number, uint8_t flags = IUdpCmdBuffer::kSequenced)
    {
        // Because sequence and packet number agree, a missing packet is also a missing place in
        // the stream, and what follows it has to wait. Null means nothing can be delivered now:
        // the packet waits, is a duplicate or was refused.
        return loss->Process(NumberedUdpCommand::Make(rdtest::DataStreamBytes(1, number), number, flags));
    }
    // Takes the packets out while listing them, so a second call shows only what was released
    // since.
    std::vector<uint32_t> Deliverable()
    {
        std::vector<uint32_t> numbers;
        while (const auto next = loss->GetNextDeliverable())
            numbers.push_back(next->GetPacketNumber().number);
        return numbers;
    }
    // The payload is two little-endian words: the number the partner acknowledges and the highest
    // number it has sent.
    void AckCommand(const std::vector<uint8_t>& payload)
    {
        loss->HandleUdpAckPackets(rdhelper::CCommand(kAckType, payload.data(), uint32_t(payload.size())));
    }
};

} // namespace

TEST(PacketLossControlTest, TheFirstPacketIsAcknowledgedAtOnceAndTheNextOnesByTheTimer)
{
    LossFixture f;
    EXPECT_EQ(f.AckTimer().armed, PacketLossControl::kIdleAckInterval);
    EXPECT_EQ(f.GapTimer().armed, PacketLossControl::kGapInterval);

    EXPECT_TRUE(f.Receive(1));
    EXPECT_EQ(f.AckTimer().armed, PacketLossControl::kBusyAckInterval);
    // 1 is the highest number received without a gap, 9 the highest sent according to the
    // recorder.
    EXPECT_EQ(f.connection.SentOf(kAckType), (RequestNumbers{{1, 9}}));
    EXPECT_TRUE(f.Receive(2));
    EXPECT_TRUE(f.Receive(3));
    // Packets 2 and 3 send nothing themselves; the timer covers both with one acknowledgement of
    // 3.
    EXPECT_EQ(f.connection.direct.size(), 1u);

    ASSERT_TRUE(f.AckTimer().Fire());
    EXPECT_EQ(f.connection.SentOf(kAckType), (RequestNumbers{{1, 9}, {3, 9}}));
    // Everything is acknowledged and nothing of this side waits: back to idle.
    EXPECT_EQ(f.AckTimer().armed, PacketLossControl::kIdleAckInterval);
    EXPECT_TRUE(f.connection.SentOf(kResendType).empty());
}

// The partner learns of a lost last packet only from this side's acknowledgement, which names the
// highest number sent: while packets wait for the partner's acknowledgement it goes at the busy
// interval, whatever this side receives.
TEST(PacketLossControlTest, PacketsInFlightKeepTheAcknowledgementsBusyUntilThePartnerHasThemAll)
{
    LossFixture f;
    // Set before PacketsInFlight(), so that the flow control already reports waiting packets when
    // the call switches the timer to the busy interval.
    f.flow->unacknowledged = true;
    f.loss->PacketsInFlight();
    EXPECT_EQ(f.AckTimer().armed, PacketLossControl::kBusyAckInterval);
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(f.AckTimer().Fire());
    // Nothing has been received yet, so the acknowledged number goes out as 0; the 9 is what the
    // partner needs to notice a lost tail.
    EXPECT_EQ(f.connection.SentOf(kAckType), (RequestNumbers{{0, 9}, {0, 9}, {0, 9}}));
    EXPECT_EQ(f.AckTimer().armed, PacketLossControl::kBusyAckInterval);

    // The timer looks at this state anew when it fires, so one more round is enough to fall back
    // to idle.
    f.flow->unacknowledged = false;
    ASSERT_TRUE(f.AckTimer().Fire());
    EXPECT_EQ(f.AckTimer().armed, PacketLossControl::kIdleAckInterval);
}

TEST(PacketLossControlTest, AGapIsRequestedOnceAndDeliveryWaitsUntilItIsFilled)
{
    LossFixture f;
    f.Receive(1);
    EXPECT_FALSE(f.Receive(4));  // waits in its stream's cache
    // Both missing numbers go into one request, while the counter below counts packets and so
    // shows 2.
    EXPECT_EQ(f.connection.SentOf(kResendType), (RequestNumbers{{2, 3}}));
    EXPECT_EQ(f.connection.Counter(UdpStatistics::kRequestedResends), 2);
    // Stays at 1 although 4 has arrived: acknowledging 4 would let the partner drop 2 and 3, which
    // could then never be resent.
    EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{1, false}));

    const auto second = f.Receive(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetPacketNumber().number, 2u);
    EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{2, false}));
    EXPECT_EQ(f.loss->GetAckInterval(), PacketLossControl::kBusyAckInterval);  // 3 is still missing
    EXPECT_TRUE(f.Deliverable().empty());

    // The gap timer asks again only for what was not asked for in the last 300 ms.
    ASSERT_TRUE(f.GapTimer().Fire());
    // No time has passed since the request, so firing the timer adds none. After 300 ms only 3 is
    // asked for, as 2 has arrived.
    EXPECT_EQ(f.connection.SentOf(kResendType).size(), 1u);
    rdplatform::MonotonicClock::AdvanceManual(300);
    ASSERT_TRUE(f.GapTimer().Fire());
    EXPECT_EQ(f.connection.SentOf(kResendType), (RequestNumbers{{2, 3}, {3, 3}}));

    const auto third = f.Receive(3);
    ASSERT_TRUE(third);
    // Filling the last hole releases 4 from the stream's cache, and the acknowledgement jumps from
    // 2 to 4.
    EXPECT_EQ(f.Deliverable(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{4, false}));
    EXPECT_FALSE(f.loss->GetGaps().HasGaps());
}

// A gap whose request or resend was lost is asked for again once an answer is overdue: twice the
// round trip answered requests took plus a margin, found by the next datagram that arrives, or by
// the gap timer, which runs at that age while gaps wait.
TEST(PacketLossControlTest, AGapIsAskedForAgainOnceItsAnswerIsOverdueByTheNextArrivalOrTheGapTimer)
{
    LossFixture f;
    // Until a request has been answered there is no round trip to go by, so the fixed age applies.
    EXPECT_EQ(f.loss->GetReportAge(), std::chrono::milliseconds(rdasiolib::CPacketGaps::kReportAge));
    f.Receive(1);
    f.Receive(3);
    rdplatform::MonotonicClock::AdvanceManual(10);
    ASSERT_TRUE(f.Receive(2));  // answered after 10 ms
    EXPECT_EQ(f.Deliverable(), (std::vector<uint32_t>{3}));
    // The request for 2 went out when 3 arrived, and the answer came 10 ms later: twice 10 ms plus
    // the margin.
    const auto age = 2 * std::chrono::milliseconds(10) + PacketLossControl::kReportMargin;
    EXPECT_EQ(f.loss->GetReportAge(), age);

    f.Receive(5);
    EXPECT_EQ(f.GapTimer().armed, age);
    // One millisecond short of due: packet 6 arrives but triggers no request. The next millisecond
    // makes 4 due, and packet 7 triggers it.
    rdplatform::MonotonicClock::AdvanceManual(uint64_t(age.count()) - 1);
    f.Receive(6);
    EXPECT_EQ(f.connection.SentOf(kResendType), (RequestNumbers{{2, 2}, {4, 4}}));
    rdplatform::MonotonicClock::AdvanceManual(1);
    f.Receive(7);
    EXPECT_EQ(f.connection.SentOf(kResendType), (RequestNumbers{{2, 2}, {4, 4}, {4, 4}}));

    // Nothing else arrives: the gap timer asks.
    ASSERT_TRUE(f.GapTimer().Fire());
    EXPECT_EQ(f.connection.SentOf(kResendType).size(), 3u);
    rdplatform::MonotonicClock::AdvanceManual(uint64_t(age.count()));
    ASSERT_TRUE(f.GapTimer().Fire());
    EXPECT_EQ(f.connection.SentOf(kResendType).back(), (std::pair<uint32_t, uint32_t>{4, 4}));
    // Repeating a request leaves the age unchanged, and the timer keeps this pace while 4 is
    // missing.
    EXPECT_EQ(f.GapTimer().armed, age);

    ASSERT_TRUE(f.Receive(4));
    EXPECT_EQ(f.Deliverable(), (std::vector<uint32_t>{5, 6, 7}));
    // With no gap left, the timer returns to its normal interval the next time it fires.
    ASSERT_TRUE(f.GapTimer().Fire());
    EXPECT_EQ(f.GapTimer().armed, PacketLossControl::kGapInterval);
}

TEST(PacketLossControlTest, ADuplicateIsCountedAcknowledgedAndNotDelivered)
{
    LossFixture f;
    f.Receive(1);
    f.Receive(2);
    const std::size_t acks = f.connection.SentOf(kAckType).size();
    // A packet sent twice suggests the partner missed the acknowledgement, so the position is sent
    // again: 2, the highest in order, not the duplicate's 1.
    EXPECT_FALSE(f.Receive(1));
    EXPECT_EQ(f.connection.Counter(UdpStatistics::kDroppedPacket), 1);
    // At once, before the interval falls back to idle (which acknowledges once more).
    ASSERT_GT(f.connection.SentOf(kAckType).size(), acks);
    // Looks at the first acknowledgement after the duplicate, not the last, since the fall back to
    // idle may add another behind it.
    EXPECT_EQ(f.connection.SentOf(kAckType)[acks], (std::pair<uint32_t, uint32_t>{2, 9}));
}

TEST(PacketLossControlTest, TheEleventhPacketBeyondTheLastAcknowledgementIsAcknowledgedAtOnce)
{
    LossFixture f;
    f.Receive(1);  // acknowledged at once
    // Ten packets, 2 to 11, may wait for the timer. Packet 12 is 11 beyond the acknowledged 1 and
    // goes over that allowance.
    for (uint32_t n = 2; n <= 11; ++n)
        f.Receive(n);
    EXPECT_EQ(f.connection.SentOf(kAckType), (RequestNumbers{{1, 9}}));
    f.Receive(12);
    EXPECT_EQ(f.connection.SentOf(kAckType), (RequestNumbers{{1, 9}, {12, 9}}));
}

TEST(PacketLossControlTest, NumbersWrapInOrder)
{
    LossFixture f;
    // Reception goes on at 4294967294, so the four packets cross from 4294967295 to 0. Taking 0
    // for a jump would request a resend or refuse the packet.
    f.loss->ContinueReceivingAfter({4294967293u, false});
    for (const uint32_t n : {4294967294u, 4294967295u, 0u, 1u})
        EXPECT_TRUE(f.loss->Process(NumberedUdpCommand::Make(rdtest::V1Frame(5, {1}), n))) << n;
    EXPECT_TRUE(f.connection.SentOf(kResendType).empty());
    EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{1, false}));
    // A real gap just after the wrap is still found: only 2 is requested, and the acknowledgement
    // stays at 1.
    f.loss->Process(NumberedUdpCommand::Make(rdtest::V1Frame(5, {1}), 3));
    EXPECT_EQ(f.connection.SentOf(kResendType), (RequestNumbers{{2, 2}}));
    EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{1, false}));
}

TEST(PacketLossControlTest, TheAcknowledgementInAPacketReachesTheFlowControl)
{
    LossFixture f;
    f.loss->Process(NumberedUdpCommand::Make(rdtest::V1Frame(5, {1}), 1, IUdpCmdBuffer::kSequenced, {6, false}));
    // Unsequenced packets take no part in numbering or acknowledging.
    const auto plain = NumberedUdpCommand::Make(rdtest::V1Frame(5, {1}), 9, 0, {8, false});
    EXPECT_EQ(f.loss->Process(plain), plain);
    EXPECT_EQ(f.flow->acknowledged, (std::vector<UdpPacketNumber>{{6, false}}));
    EXPECT_EQ(f.loss->GetHighestReceived(), (UdpPacketNumber{1, false}));
}

TEST(PacketLossControlTest, ATolerantPacketLeavesTheNumberingAlone)
{
    LossFixture f;
    f.Receive(1);
    const uint8_t tolerant = IUdpCmdBuffer::kSequenced | IUdpCmdBuffer::kTolerant;
    // As an ordinary packet, 5 would open a gap from 2 to 4. Tolerant packets may be lost, so
    // neither this jump nor the one to 2^30 may ask for a resend or move the acknowledgement.
    f.Receive(5, tolerant);
    f.Receive(1u << 30, tolerant);
    EXPECT_FALSE(f.loss->GetGaps().HasGaps());
    EXPECT_TRUE(f.connection.SentOf(kResendType).empty());
    EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{1, false}));
}

TEST(PacketLossControlTest, TheAckCommandFreesTheSendCacheAndRequestsTheMissingTail)
{
    rdtest::LogCapture log;
    LossFixture f;
    for (uint32_t n = 1; n <= 5; ++n)
        f.Receive(n);
    // Forgets the acknowledgements sent for packets 1 to 5, so what is recorded from here on
    // follows from the command.
    f.connection.direct.clear();
    // The partner has received up to 3 and has sent up to 7. This side holds 1 to 5, so 6 and 7
    // are missing, although no later packet has shown a gap.
    f.AckCommand({3, 0, 0, 0, 7, 0, 0, 0});
    EXPECT_EQ(f.flow->acknowledged.back(), (UdpPacketNumber{3, false}));
    EXPECT_EQ(f.flow->reported, (std::vector<uint32_t>{3}));
    // The tail is recorded, not asked for at once: it may be on its way behind the
    // acknowledgement. Once due it is asked for, and again while it does not come.
    EXPECT_TRUE(f.connection.SentOf(kResendType).empty());
    EXPECT_EQ(f.loss->GetGaps().FirstGap(), (UdpPacketNumber{6, false}));
    EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{5, false}));
    // Each round lets the request age become due again, and the same range 6 to 7 is asked for
    // once per round.
    for (int round = 1; round <= 2; ++round) {
        rdplatform::MonotonicClock::AdvanceManual(rdasiolib::CPacketGaps::kReportAge);
        ASSERT_TRUE(f.GapTimer().Fire());
        EXPECT_EQ(f.connection.SentOf(kResendType).size(), std::size_t(round));
        EXPECT_EQ(f.connection.SentOf(kResendType).back(), (std::pair<uint32_t, uint32_t>{6, 7}));
    }
    ASSERT_TRUE(f.Receive(6));
    ASSERT_TRUE(f.Receive(7));
    EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{7, false}));
    EXPECT_FALSE(f.loss->GetGaps().HasGaps());

    const std::size_t acknowledged = f.flow->acknowledged.size();
    // One byte short of the two words: the command is dropped whole, so even the complete first
    // word, 3, frees nothing.
    f.AckCommand({3, 0, 0, 0, 9, 0, 0});
    EXPECT_EQ(f.flow->acknowledged.size(), acknowledged);
    EXPECT_EQ(f.connection.SentOf(kResendType).size(), 2u);
    EXPECT_NE(log.Text().find("PacketLossControl[77]::HandleUdpAckPackets size is 7 bytes, expected bytes: 8"),
              std::string::npos)
        << log.Text();
}

TEST(PacketLossControlTest, ARefusedDatagramChangesNothingAndIsLoggedThroughTheLimiter)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t number;
        int invalid;
        const char* line;
    };
    // Beyond the gap window counted from 2, the next expected number. Accepting it would record a
    // gap wider than the window allows.
    const uint32_t farAhead = 2 + rdasiolib::CPacketGaps::kGapWindow + 1;
    // The first two are refused for their number and count as invalid packets. The third has the
    // expected number 2 but too little content; it is refused without being counted there, which
    // the factor 0 in the check below expresses.
    const Case cases[] = {
        {"beyond the gap window", rdtest::DataStreamBytes(1, farAhead), farAhead, 1, "CPacketLossControl::Process()"},
        {"half the number space away", rdtest::DataStreamBytes(1, 0x80000002u), 0x80000002u, 1,
         "CPacketLossControl::Process()"},
        {"data stream too short", rdtest::V1Frame(rdhelper::CMD_DATA_STREAM, {1, 2, 3}), 2, 0,
         "CPacketLossControl::Process()"},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        LossFixture f;
        f.Receive(1);
        f.connection.direct.clear();
        // The repeats exceed the log limit but not the counter: ten refusals are counted, while
        // the log gets only the lines one window allows. The acknowledgement 4 in the datagrams
        // must not get through either, as a refused packet may not free anything in the send
        // cache.
        for (int i = 0; i < 10; ++i)
            EXPECT_FALSE(f.loss->Process(NumberedUdpCommand::Make(c.bytes, c.number, IUdpCmdBuffer::kSequenced,
                                                                  {4, false})))
                << c.name;
        EXPECT_EQ(f.connection.Counter(UdpStatistics::kInvalidPacket), 10 * c.invalid) << c.name;
        EXPECT_TRUE(f.connection.direct.empty()) << c.name;
        EXPECT_TRUE(f.flow->acknowledged.empty() || f.flow->acknowledged.back() != (UdpPacketNumber{4, false}))
            << c.name;
        EXPECT_FALSE(f.loss->GetGaps().HasGaps()) << c.name;
        EXPECT_EQ(f.loss->GetHighestReceived(), (UdpPacketNumber{1, false})) << c.name;
        // Number 2 is still open, even after the case that arrived under that very number, so the
        // genuine packet is delivered.
        EXPECT_TRUE(f.Receive(2)) << c.name;  // the connection goes on

        const std::string text = log.Text();
        std::size_t lines = 0;
        // Starting the next search one character further on counts each occurrence once.
        for (std::size_t at = text.find(c.line); at != std::string::npos; at = text.find(c.line, at + 1))
            ++lines;
        EXPECT_EQ(lines, rdhelper::LogRepeatLimiter::kLinesPerWindow) << c.name << "\n" << text;
        EXPECT_TRUE(f.connection.closed.empty());
    }
}

TEST(PacketLossControlTest, ReceiveCachesOverTheirLimitCloseTheConnectionWithALine)
{
    rdtest::LogCapture log;
    LossFixture f;
    f.Receive(1);
    // Packet 2 never comes: everything behind it waits in the stream's cache.
    std::vector<uint8_t> data(60000, 0x5A);
    // At 60000 bytes a packet, 8388608 bytes are passed after about 140 packets. The bound of 200
    // leaves room for that and ends the loop if the connection is never closed.
    for (uint32_t n = 3; f.connection.closed.empty() && n < 200; ++n) {
        std::vector<uint8_t> payload{0, 0, 0, 0};
        // The stream sequence, equal to the packet number as in Receive(), followed by stream 1:
        // with sequence 2 missing, none of these can be delivered.
        rdtest::AppendU32(payload, n);
        rdtest::AppendU32(payload, 1);
        payload.insert(payload.end(), data.begin(), data.end());
        EXPECT_FALSE(f.loss->Process(NumberedUdpCommand::Make(rdtest::V1Frame(rdhelper::CMD_DATA_STREAM, payload), n)));
    }
    // One entry, so the connection was closed once.
    EXPECT_EQ(f.connection.closed, (std::vector<bool>{false}));
    // The packet that would go over the limit is not kept, so the total never passes it.
    EXPECT_LE(f.loss->GetReceiveCaches()->GetCachedBytes(), rdasiolib::CReceiveCacheManager::kMaxCachedBytes);
    EXPECT_NE(log.Text().find("PacketLossControl[77]::ProcessPacket(): receive caches over 8388608 bytes, closing "
                              "the connection"),
              std::string::npos);
}

TEST(PacketLossControlTest, StopSilencesTheTimersAndTheAcknowledgements)
{
    LossFixture f;
    f.Receive(1);
    f.connection.stopping = true;
    // The timer still fires, but the count stays at the one acknowledgement packet 1 caused.
    ASSERT_TRUE(f.AckTimer().Fire());  // a stopping connection is not acknowledged for
    EXPECT_EQ(f.connection.SentOf(kAckType).size(), 1u);
    // Cleared again, so the silence after Stop() comes from Stop() and not from this flag.
    f.connection.stopping = false;

    f.loss->Stop();
    EXPECT_FALSE(f.AckTimer().IsPending());
    EXPECT_FALSE(f.GapTimer().IsPending());
    EXPECT_FALSE(f.loss->GetFlowControlAccess());
    // Even a direct call sends nothing once the loss control has stopped.
    f.loss->SendAck();
    EXPECT_EQ(f.connection.SentOf(kAckType).size(), 1u);

    // Start() needs shared ownership of the connection, so with its owner gone it throws instead
    // of running on without it. The fixture's destructor then calls Stop() once more on the
    // stopped object.
    f.connection.alive.reset();
    EXPECT_THROW(f.loss->Start(), std::bad_weak_ptr);
}
