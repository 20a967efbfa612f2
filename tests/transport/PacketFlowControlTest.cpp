/*
 * Checks the sending side of the reliable transport: numbering packets, keeping sent ones until
 * the partner acknowledges them, resending on request and holding senders back while the cache is
 * over its capacity. A packet goes through PreparePacket(), which assigns its number, and then
 * PacketSent(), which stamps the receive position on it and caches it. Acknowledgements remove
 * packets from the cache and run their handlers, and may signal that there is room again. Numbers
 * are 32 bits wide and wrap, so the tests compare them in serial order, not by size.
 */
#include "transport/PacketFlowControl.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "ipc/CStrand.h"
#include "support/FakeUdpControlConnection.h"
#include "support/LogCapture.h"
#include "support/StampedUdpCmdBuffer.h"
#include "transport/IPacketLossControlAccess.h"
#include "transport/UdpSendCache.h"

#include "transport/UdpStatistics.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using rdasiolib::IUdpCmdBuffer;
using rdasiolib::UdpStatistics;
using rdasiolib::PacketFlowControl;
using rdasiolib::UdpPacketNumber;
using rdtest::StampedUdpCmdBuffer;

namespace {

constexpr uint8_t kSequencedFlag = IUdpCmdBuffer::kSequenced;
constexpr uint8_t kTolerantFlag = IUdpCmdBuffer::kTolerant;

// Plays the loss control's part: what a test puts in position is what PacketSent() stamps on
// outgoing packets as the acknowledgement. It starts as "no number".
class ReceivePosition : public rdasiolib::IPacketLossControlAccess {
public:
    UdpPacketNumber GetAckNumber() override { return position; }
    UdpPacketNumber position{0, true};
};

// Lifts ContinueNumberingAfter() into public view, so a test can start just below the wrap without
// sending four billion packets.
class TestFlowControl : public PacketFlowControl {
public:
    using PacketFlowControl::ContinueNumberingAfter;
    using PacketFlowControl::PacketFlowControl;
};

struct FlowFixture {
    boost::asio::io_context service;
    rdhelper::CStrand strand{service};
    rdtest::FakeUdpControlConnection connection;
    std::shared_ptr<TestFlowControl> flow = std::make_shared<TestFlowControl>(connection, &strand);
    std::shared_ptr<ReceivePosition> position = std::make_shared<ReceivePosition>();
    int sendNext = 0;
    int roomAvailable = 0;
    std::vector<uint32_t> acknowledged;

    FlowFixture()
    {
        flow->Start();
        flow->SetLossControlAccess(position);
        flow->ConnectSendNext([this] { ++sendNext; });
        flow->ConnectRoomAvailable([this] { ++roomAvailable; });
    }
    // Cuts the signals while the counters their slots write to still exist, and drops what is
    // still cached.
    ~FlowFixture() { flow->Shutdown(); }

    // A data-stream packet of `size` content bytes, numbered and written as the connection does.
    // With `written` false it is numbered but never reaches the socket.
    std::shared_ptr<StampedUdpCmdBuffer> Send(std::size_t size = 10, bool written = true)
    {
        auto packet = StampedUdpCmdBuffer::Make(rdhelper::CMD_DATA_STREAM, size);
        flow->PreparePacket(packet);
        // Such a packet uses up a number but leaves a hole in the cache, the same picture as one
        // that was already acknowledged.
        if (!written)
            return packet;
        // The handler captures a raw pointer because the packet owns the handler: a shared_ptr
        // here would make the packet keep itself alive. It is set before PacketSent(), so it is in
        // place when an acknowledgement arrives.
        packet->SetHandlers({}, [this, packet = packet.get()](const boost::system::error_code& error) {
            EXPECT_FALSE(error);
            acknowledged.push_back(packet->GetPacketNumber().number);
        });
        flow->PacketSent(packet);
        return packet;
    }
    // Returns the numbers in the cache's own order, which is serial order: across the wrap
    // 4294967295 comes before 0.
    std::vector<uint32_t> Cached() const
    {
        std::vector<uint32_t> numbers;
        for (const auto& [number, buffer] : flow->GetSendCache().GetPackets())
            numbers.push_back(number);
        return numbers;
    }
    std::vector<uint32_t> Resent() const
    {
        std::vector<uint32_t> numbers;
        for (const auto& buffer : connection.resent)
            numbers.push_back(buffer->GetPacketNumber().number);
        return numbers;
    }
};

} // namespace

TEST(PacketFlowControlTest, PreparePacketNumbersOnlyTheReliableStreamCommands)
{
    struct Case {
        uint16_t type;
        uint8_t flags;
        bool isProtected;
        UdpPacketNumber number;
        uint8_t flagsAfter;
        UdpPacketNumber protectedNumber;
    };
    // Numbers run on through the cases, as they share one fixture. The reliable commands get 1, 2
    // and 3, while the protected ones also count 1 and 2 in a sequence of their own. The tolerant
    // packet is marked sequenced but takes no number, so the case after it gets 3 and not 4.
    const Case cases[] = {
        {rdhelper::CMD_DATA_STREAM, 0, false, {1, false}, kSequencedFlag, {0, true}},
        {rdhelper::CMD_UDP_PROTECTEDCCOMMAND, 0, true, {2, false}, kSequencedFlag, {1, false}},
        {rdhelper::CMD_DATA_STREAM, kTolerantFlag, false, {0, true}, kSequencedFlag | kTolerantFlag, {0, true}},
        {rdhelper::CMD_UDP_PROTECTEDCCOMMAND, 0, true, {3, false}, kSequencedFlag, {2, false}},
        {rdhelper::CMD_UDP_HEARTBEAT, 0, false, {0, true}, 0, {0, true}},
        {rdhelper::CMD_MEETING_CONTROL, 1, false, {0, true}, 1, {0, true}},
    };
    FlowFixture f;
    for (const Case& c : cases) {
        auto packet = StampedUdpCmdBuffer::Make(c.type, 10, c.flags, c.isProtected);
        // A leftover number shows that PreparePacket() also clears: packets outside the numbering
        // must end with none, not with 99.
        packet->SetPacketNumber({99, false});
        f.flow->PreparePacket(packet);
        EXPECT_EQ(packet->GetPacketNumber(), c.number) << c.type;
        EXPECT_EQ(packet->GetDeliveryFlags(), c.flagsAfter) << c.type;
        EXPECT_EQ(packet->protectedNumber, c.protectedNumber) << c.type;
    }
    EXPECT_EQ(f.flow->GetLastAssignedNumber(), (UdpPacketNumber{3, false}));
}

TEST(PacketFlowControlTest, PacketSentCachesStampsAndRaisesTheHighestSent)
{
    FlowFixture f;
    EXPECT_EQ(f.flow->GetHighestSentNumber(), (UdpPacketNumber{0, true}));
    // Set before sending, since the stamp is taken from the receive position at the time the
    // packet goes out.
    f.position->position = {41, false};
    const auto first = f.Send(100);
    EXPECT_EQ(first->ack, (UdpPacketNumber{41, false}));
    EXPECT_EQ(f.flow->GetHighestSentNumber(), (UdpPacketNumber{1, false}));

    // A tolerant packet and a resent one are sent but never cached; neither lowers the highest.
    auto tolerant = StampedUdpCmdBuffer::Make(rdhelper::CMD_DATA_STREAM, 50, kTolerantFlag);
    f.flow->PreparePacket(tolerant);
    f.flow->PacketSent(tolerant);
    // Marked by hand as a resend, so PacketSent() must not cache it a second time.
    first->SetResend(true);
    f.flow->PacketSent(first);
    f.Send(30);

    EXPECT_EQ(f.Cached(), (std::vector<uint32_t>{1, 2}));
    // 100 + 30. The tolerant packet's 50 bytes are missing, and the first packet's 100 count once
    // although it was sent twice.
    EXPECT_EQ(f.flow->GetSendCache().GetCachedBytes(), 130u);
    EXPECT_EQ(f.flow->GetHighestSentNumber(), (UdpPacketNumber{2, false}));
    // The copy goes on its own: what the cache does later does not reach it.
    const std::unique_ptr<rdasiolib::UdpSendCache> taken = f.flow->TakeSendCache();
    f.flow->PacketsAcknowledged({2, false});
    EXPECT_EQ(taken->GetPacketCount(), 2u);
    EXPECT_EQ(f.Cached(), (std::vector<uint32_t>{}));
}

TEST(PacketFlowControlTest, TheCacheIsFullOnlyBeyondItsCapacityAndRoomIsSignalledOnce)
{
    FlowFixture f;
    // 40000 + 960 = 40960 is exactly the capacity and still counts as not full; the 1 byte that
    // follows tips it over.
    f.Send(40000);
    f.Send(960);
    EXPECT_TRUE(f.flow->CanSend());  // exactly 40960 bytes
    EXPECT_EQ(f.sendNext, 1);
    f.Send(1);
    // Being full does not stop PacketSent() from caching: the limit works only through CanSend(),
    // which callers must ask first.
    f.Send(500);
    EXPECT_FALSE(f.flow->CanSend());
    EXPECT_FALSE(f.flow->CanSend());
    EXPECT_EQ(f.sendNext, 1);
    // Counts refusals, so two refused calls give 2, while the send signal stays at the one allowed
    // call.
    EXPECT_EQ(f.connection.Counter(UdpStatistics::kSendCacheFull), 2);

    // Frees 40000 + 960 of 41461 bytes. The step from full to not full is what raises the signal;
    // the next acknowledgement starts from 501 bytes and so raises none.
    f.flow->PacketsAcknowledged({2, false});  // 501 bytes left
    EXPECT_EQ(f.roomAvailable, 1);
    f.flow->PacketsAcknowledged({3, false});  // not full before: nothing to signal
    EXPECT_EQ(f.roomAvailable, 1);
    EXPECT_TRUE(f.flow->CanSend());
}

TEST(PacketFlowControlTest, AnAcknowledgementThatLeavesTheCacheFullSignalsNothing)
{
    FlowFixture f;
    f.Send(10);
    // Alone one byte over the capacity, so freeing the 10 bytes of packet 1 cannot make room. A
    // signal here would wake senders only for CanSend() to refuse them.
    f.Send(40961);
    EXPECT_FALSE(f.flow->CanSend());
    f.flow->PacketsAcknowledged({1, false});
    EXPECT_EQ(f.roomAvailable, 0);
    EXPECT_EQ(f.acknowledged, (std::vector<uint32_t>{1}));
}

TEST(PacketFlowControlTest, AnAcknowledgementAcrossTheWrapRemovesEveryPacketUpToIt)
{
    FlowFixture f;
    // Three below 2^32, so the next six numbers are 4294967294, 4294967295, 0, 1, 2 and 3.
    // Comparing by size would free only 0, 1 and 2 for an acknowledgement of 2, and would leave
    // the two oldest packets cached.
    f.flow->ContinueNumberingAfter({4294967293u, false});
    for (int i = 0; i < 6; ++i)
        f.Send();
    EXPECT_EQ(f.Cached(), (std::vector<uint32_t>{4294967294u, 4294967295u, 0, 1, 2, 3}));
    f.flow->PacketsAcknowledged({2, false});
    EXPECT_EQ(f.acknowledged, (std::vector<uint32_t>{4294967294u, 4294967295u, 0, 1, 2}));
    EXPECT_EQ(f.Cached(), (std::vector<uint32_t>{3}));
}

TEST(PacketFlowControlTest, AcknowledgementsOfNumbersNeverAssignedFreeNothing)
{
    {
        FlowFixture f;
        f.flow->PacketsAcknowledged({5, false});  // nothing assigned yet
        EXPECT_EQ(f.flow->GetSendCache().GetPacketCount(), 0u);
    }
    FlowFixture f;
    for (int i = 0; i < 5; ++i)
        f.Send();
    // Beyond the last assigned number, half the number space away, and none: in serial order
    // some of these would come after packets the partner never saw.
    for (const UdpPacketNumber& ack : {UdpPacketNumber{6, false}, UdpPacketNumber{0x80000003u, false},
                                       UdpPacketNumber{0x7FFFFFFFu, false}, UdpPacketNumber{3, true}})
        f.flow->PacketsAcknowledged(ack);
    EXPECT_EQ(f.Cached(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(f.acknowledged.empty());
    f.flow->PacketsAcknowledged({5, false});  // the last assigned itself
    EXPECT_EQ(f.acknowledged, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST(PacketFlowControlTest, AResendRequestSendsTheCachedPacketsOfItsRange)
{
    struct Case {
        uint32_t first;
        uint32_t last;
        std::vector<uint32_t> resent;
        int notFound;
        uint32_t result;
    };
    // The result is first minus last in 32-bit arithmetic: 2 - 4 gives 0xFFFFFFFE, 4 - 2 gives 2,
    // and 0 - 0x7FFFFFFE gives 0x80000002. It does not depend on how many packets were found. A
    // number in the range without a cached packet counts as not found, so 6 to 9 gives 4, and a
    // reversed range gives 0.
    const Case cases[] = {
        {2, 4, {2, 4}, 1, 0xFFFFFFFEu},  // 3 was acknowledged already
        {4, 2, {}, 0, 2},                 // first after last
        {5, 5, {5}, 0, 0},
        {6, 9, {}, 4, 0xFFFFFFFDu},
        // A 12-byte request for most of the number space costs what the cache holds.
        {0, 0x7FFFFFFE, {1, 2, 4, 5}, 0x7FFFFFFF - 4, 0x80000002u},
    };
    for (const Case& c : cases) {
        FlowFixture f;
        // Packet 3 is numbered but never written, so the cache holds 1, 2, 4 and 5.
        for (int i = 1; i <= 5; ++i)
            f.Send(10, i != 3);
        EXPECT_EQ(f.flow->ResendRange(c.first, c.last), c.result) << c.first << ".." << c.last;
        EXPECT_EQ(f.Resent(), c.resent) << c.first << ".." << c.last;
        EXPECT_EQ(f.connection.Counter(UdpStatistics::kPerformedResends), int(c.resent.size()));
        EXPECT_EQ(f.connection.Counter(UdpStatistics::kNotFound), c.notFound);
        EXPECT_EQ(f.flow->GetSendCache().GetPacketCount(), 4u);  // resending keeps them cached
    }
}

TEST(PacketFlowControlTest, HandleResendPacketsReadsTheRangeAndLogsAShortRequest)
{
    rdtest::LogCapture log;
    FlowFixture f;
    for (int i = 0; i < 4; ++i)
        f.Send();
    // Three little-endian words: 12, then the first and last number, 2 and 3.
    const uint8_t request[] = {12, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    f.flow->HandleResendPackets(rdhelper::CCommand(rdhelper::CMD_UDP_RESENDPACKETS, request, 12));
    EXPECT_EQ(f.Resent(), (std::vector<uint32_t>{2, 3}));
    // Same bytes, but the command claims one fewer, so the last word is cut short. The request is
    // dropped whole: the list of resent packets stays as it was.
    f.flow->HandleResendPackets(rdhelper::CCommand(rdhelper::CMD_UDP_RESENDPACKETS, request, 11));
    EXPECT_EQ(f.Resent(), (std::vector<uint32_t>{2, 3}));
    EXPECT_NE(log.Text().find("UdpConnection[77]::PacketFlowControl:HandleResendPackets size is 11 bytes, "
                              "expected bytes: 12"),
              std::string::npos)
        << log.Text();
}

TEST(PacketFlowControlTest, ShutdownEmptiesTheCacheWithoutAcknowledging)
{
    FlowFixture f;
    f.Send();
    f.Send();
    // Drops two unacknowledged packets. Their handlers must not run, as running them would report
    // packets as delivered that the partner never confirmed.
    f.flow->Shutdown();
    EXPECT_EQ(f.flow->GetSendCache().GetPacketCount(), 0u);
    EXPECT_EQ(f.flow->GetSendCache().GetCachedBytes(), 0u);
    EXPECT_TRUE(f.acknowledged.empty());
    EXPECT_FALSE(f.flow->GetLossControlAccess());
    // The signal has no slots left, so asking no longer reaches the fixture. The fixture's
    // destructor calls Shutdown() a second time, which must do no harm.
    f.flow->CanSend();
    EXPECT_EQ(f.sendNext, 0);
}
