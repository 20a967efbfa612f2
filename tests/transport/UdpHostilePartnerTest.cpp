// What a partner who sends well-tagged but hostile datagrams, or a path that reorders and
// duplicates them, must not be able to do to the PLC flow and loss controls and their receive
// caches. Each comment says what went wrong before.
#include "transport/PacketFlowControl.h"
#include "transport/PacketLossControl.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "support/FakeUdpControlConnection.h"
#include "support/LogCapture.h"
#include "support/StampedUdpCmdBuffer.h"
#include "support/UdpDatagramBytes.h"
#include "transport/CPacketGaps.h"
#include "transport/CReceiveCacheManager.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/IFlowControlAccess.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpStatistics.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using rdasiolib::CmdStreamBuffer;
using rdasiolib::IUdpCmdBuffer;
using rdasiolib::UdpPacketNumber;
using rdtest::NumberedUdpCommand;

namespace {

class SilentFlow : public rdasiolib::IFlowControlAccess {
public:
    UdpPacketNumber GetHighestSentNumber() override { return {0, true}; }
    void PacketsAcknowledged(const UdpPacketNumber&) override {}
    void OnAcknowledgement(const UdpPacketNumber&, const AckDetail&) override {}
};

struct HostileLossFixture {
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context service;
    rdhelper::CStrand strand{service};
    rdtest::FakeUdpControlConnection connection;
    rdtest::FakeControlTimers timers;
    std::shared_ptr<rdasiolib::PacketLossControl> loss =
        std::make_shared<rdasiolib::PacketLossControl>(connection, &strand, timers.Factory());

    HostileLossFixture()
    {
        loss->Start();
        loss->SetFlowControlAccess(std::make_shared<SilentFlow>());
    }
    ~HostileLossFixture() { loss->Stop(); }

    std::shared_ptr<IUdpCmdBuffer> Receive(const rdtest::ReceivedUdpCommand::Bytes& bytes, uint32_t number)
    {
        return loss->Process(NumberedUdpCommand::Make(bytes, number));
    }
};

std::size_t CountOf(const std::string& text, const std::string& line)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

rdtest::ReceivedUdpCommand::Bytes LargeStreamPacket(uint32_t sequence)
{
    std::vector<uint8_t> payload{0, 0, 0, 0};
    rdtest::AppendU32(payload, sequence);
    rdtest::AppendU32(payload, 1);
    payload.resize(payload.size() + 60000, 0x5A);
    return rdtest::V1Frame(rdhelper::CMD_DATA_STREAM, payload);
}

} // namespace

// The window is measured from the highest number received, so steps just inside it carry the
// highest number, and the gaps behind it, ever further from the first missing number: here four
// steps stretch the gaps over twice the window, and 2048 such steps would stretch them over half
// the number space, where their serial order stops being an order. Nothing beyond one window of
// the first missing number can have been sent by a partner whose first missing packet still
// waits in its send cache.
TEST(UdpHostilePartnerTest, GapsStayWithinOneWindowOfTheFirstMissingNumber)
{
    HostileLossFixture f;
    f.Receive(rdtest::DataStreamBytes(1, 1), 1);
    const uint32_t step = rdasiolib::CPacketGaps::kGapWindow / 2;
    for (uint32_t k = 1; k <= 4; ++k)
        f.Receive(rdtest::DataStreamBytes(2, k), 1 + k * step);
    const uint32_t firstGap = f.loss->GetGaps().FirstGap().number;
    EXPECT_EQ(firstGap, 2u);
    EXPECT_LE(f.loss->GetHighestReceived().number - firstGap, rdasiolib::CPacketGaps::kGapWindow);
    EXPECT_GT(f.connection.Counter(rdasiolib::UdpStatistics::kInvalidPacket), 0);
}

// Numbers that each skip one make a gap record per datagram; nothing bounds their count, and every
// gap-timer round then answers with one resend request per record: 20 000 datagrams of a partner
// bring 20 000 requests back every 300 ms, for as long as the connection lives. (The mend of the
// window above bounds the span; the count of records within it wants a bound of its own.)
TEST(UdpHostilePartnerTest, GapRecordsAreBoundedByWhatAPartnerCanHaveInFlight)
{
    HostileLossFixture f;
    // Not a data stream: these go straight through and cost no receive cache.
    const auto other = rdtest::V1Frame(1, {1, 2, 3});
    constexpr uint32_t kDatagrams = 20000;
    for (uint32_t n = 2; n <= 2 * kDatagrams; n += 2)
        f.Receive(other, n);
    f.connection.direct.clear();
    f.clock.Advance(rdasiolib::CPacketGaps::kReportAge);
    ASSERT_TRUE(f.timers.made.at(1)->Fire());
    const std::size_t requests = f.connection.SentOf(rdhelper::CMD_UDP_RESENDPACKETS).size();
    // A partner's send cache of 40960 bytes cannot hold more than 40960 / 5 packets in flight.
    EXPECT_LE(f.loss->GetGaps().GetRunCount(), 40960u / 5 / 2) << requests << " requests";
    EXPECT_LE(requests, f.loss->GetGaps().GetRunCount());
    EXPECT_GT(f.connection.Counter(rdasiolib::UdpStatistics::kInvalidPacket), 0) << "refused as a protocol error";
    EXPECT_TRUE(f.connection.closed.empty());
}

// A partner that sends the odd numbers 1 to 8193 once leaves 4096 runs of gaps, and then sends only
// its heartbeat: every round of the gap timer asked for each run again, 13 650 requests a second
// for as long as the connection lived. A duplicate of a later packet now and then asked for
// every run that had waited 30 ms, on top. A connection's requests per round are bounded, and a
// gap that never fills is given up.
TEST(UdpHostilePartnerTest, GapsThatNeverFillBuyABoundedNumberOfRequestsAndAreGivenUp)
{
    struct Case {
        const char* name;
        uint32_t duplicateEvery;
    };
    for (const Case c : {Case{"heartbeats only", 0}, Case{"a duplicate every 10 ms", 10}}) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log;
        HostileLossFixture f;
        const auto other = rdtest::V1Frame(1, {1, 2, 3});
        for (uint32_t n = 1; n <= 8193; n += 2)
            f.Receive(other, n);
        ASSERT_EQ(f.loss->GetGaps().GetRunCount(), 4096u);
        f.connection.direct.clear();
        std::vector<std::size_t> perSecond;
        std::size_t counted = 0;
        for (uint32_t ms = 10; ms <= 31000; ms += 10) {
            f.clock.Advance(10);
            if (c.duplicateEvery && ms % c.duplicateEvery == 0)
                f.Receive(other, 8193);
            if (ms % 150 == 0) {
                f.timers.made.at(1)->Fire();
                f.timers.made.at(0)->Fire();
            }
            if (ms % 1000 == 0) {
                const std::size_t sent = f.connection.SentOf(rdhelper::CMD_UDP_RESENDPACKETS).size();
                perSecond.push_back(sent - counted);
                counted = sent;
            }
        }
        std::cout << c.name << ": resend requests in the first second " << perSecond.front() << ", after 30 s "
                  << perSecond.back() << " a second\n";
        // At most seven rounds of the gap timer fall in a second.
        for (std::size_t second = 0; second < perSecond.size(); ++second)
            EXPECT_LE(perSecond[second], 7 * rdasiolib::PacketLossControl::kResendRangesPerRound) << second;
        EXPECT_EQ(perSecond.back(), 0u);
        EXPECT_EQ(CountOf(log.Text(), "PacketLossControl[77]: packets missing for more than 20000 ms are asked for "
                                      "no more, the first is 2"),
                  1u);
        // Still recorded: nothing behind them counts as received.
        EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{1, false}));
        EXPECT_TRUE(f.connection.closed.empty());
    }
}

// Every one of these is a datagram a partner can repeat at will; each writes a line, none goes
// through a limiter.
TEST(UdpHostilePartnerTest, LinesAPartnerCanRepeatGoThroughTheConnectionsLimiter)
{
    struct Case {
        const char* name;
        const char* line;
        std::function<void(HostileLossFixture&, uint32_t)> send;
    };
    const Case cases[] = {
        {"a data-stream sequence already delivered", "PLC - DeliverOrCache: localID=",
         [](HostileLossFixture& f, uint32_t n) { f.Receive(rdtest::DataStreamBytes(1, 1), n); }},
        {"a protected command too short for its number", "CSpecificBehaviorProtected::ExecuteCCmdSideEffects()",
         [](HostileLossFixture& f, uint32_t n) { f.Receive(rdtest::V1Frame(rdhelper::CMD_UDP_PROTECTEDCCOMMAND, {1}), n); }},
        {"an ACK2 command", "CMD_UDP_ACK2 not handled",
         [](HostileLossFixture& f, uint32_t) {
             const uint8_t payload[8] = {};
             f.loss->HandleUdpAck2(rdhelper::CCommand(115, payload, sizeof payload));
         }},
        // Packet 2 never comes; 60 000-byte packets behind it fill the stream's cache past 2 MiB.
        {"a stream cache above 2 MiB", "size of Cache is",
         [](HostileLossFixture& f, uint32_t n) {
             if (n == 1)
                 f.Receive(rdtest::DataStreamBytes(1, 1), 1);
             else
                 f.Receive(LargeStreamPacket(n + 1), n + 1);
         }},
        // A tolerant piece half the number space away from the one stored.
        {"a tolerant piece out of the cache's range", "out of the cache's range, dropped",
         [](HostileLossFixture& f, uint32_t n) {
             constexpr uint8_t kTolerant = IUdpCmdBuffer::kSequenced | IUdpCmdBuffer::kTolerant;
             f.loss->Process(NumberedUdpCommand::Make(rdtest::DataStreamBytes(1, n == 1 ? 1 : 0x80000001u), 0, kTolerant));
         }},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        HostileLossFixture f;
        for (uint32_t n = 1; n <= 120; ++n)
            c.send(f, n);
        const std::size_t lines = CountOf(log.Text(), c.line);
        EXPECT_GE(lines, 1u) << c.name;
        EXPECT_LE(lines, rdhelper::LogRepeatLimiter::kLinesPerWindow) << c.name;
    }
}

// The line of a short resend request names its connection, then its length.
TEST(UdpHostilePartnerTest, AShortResendRequestIsLoggedWithItsConnection)
{
    rdtest::LogCapture log;
    boost::asio::io_context service;
    rdhelper::CStrand strand{service};
    rdtest::FakeUdpControlConnection connection;
    const auto flow = std::make_shared<rdasiolib::PacketFlowControl>(connection, &strand);
    const uint8_t payload[7] = {};
    flow->HandleResendPackets(rdhelper::CCommand(rdhelper::CMD_UDP_RESENDPACKETS, payload, sizeof payload));
    EXPECT_NE(log.Text().find("UdpConnection[77]::PacketFlowControl:HandleResendPackets size is 7 bytes"),
              std::string::npos)
        << log.Text();
}

// Not even hostile: a stream that is already under way when it reaches this connection may start
// at its first packet only when that packet is in order. When the packet of another stream ahead
// of it is lost, the stream's first packets arrive out of order, are stored, and then wait for
// local numbers 1 to 499, which never come: the stream stalls for ever and its cache grows until
// the connection is closed.
TEST(UdpHostilePartnerTest, AStreamUnderWayStartsOnceThePacketsAheadOfItsFirstHaveCome)
{
    // Packet 1 carries stream 2's first packet, packets 2 and 3 stream 1's packets 500 and 501.
    struct Case {
        const char* name;
        std::vector<uint32_t> arrivals;
        std::vector<uint32_t> delivered;
    };
    const Case cases[] = {
        {"its first two out of order", {3, 2, 1}, {1, 2, 3}},
        // Started at 501 while 500 was still missing, it would have dropped 500 as old.
        {"its first still missing when the rest is in", {3, 1, 2}, {1, 2, 3}},
        {"its first in order, behind the later one", {1, 3, 2}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        HostileLossFixture f;
        std::vector<uint32_t> delivered;
        const auto take = [&](const std::shared_ptr<IUdpCmdBuffer>& packet) {
            if (packet)
                delivered.push_back(packet->GetPacketNumber().number);
            while (const auto next = f.loss->GetNextDeliverable())
                delivered.push_back(next->GetPacketNumber().number);
        };
        for (const uint32_t number : c.arrivals)
            take(number == 1 ? f.Receive(rdtest::DataStreamBytes(2, 1), 1)
                             : f.Receive(rdtest::DataStreamBytes(1, 498 + number), number));
        EXPECT_EQ(delivered, c.delivered) << c.name;
        EXPECT_FALSE(f.loss->GetGaps().HasGaps()) << c.name;
    }
}

// Not hostile either: every data stream the connection has ever carried keeps its cache and that
// cache's share of the limit, though it holds nothing. A connection that carries one packet each
// of 33 000 streams over its life, every one delivered at once, is closed as over the limit.
TEST(UdpHostilePartnerTest, CachesOfStreamsLongDeliveredNoLongerCountAgainstTheLimit)
{
    HostileLossFixture f;
    uint32_t delivered = 0;
    for (uint32_t stream = 1; stream <= 33000 && f.connection.closed.empty(); ++stream)
        delivered += f.Receive(rdtest::DataStreamBytes(stream, 1), stream) ? 1 : 0;
    EXPECT_TRUE(f.connection.closed.empty()) << delivered << " delivered";
    EXPECT_EQ(delivered, 33000u);
}

// The caches count a stored packet by its content, but a received packet is the receive buffer
// itself, which holds room for the largest datagram: 500 stream packets of 19 content bytes,
// waiting behind a missing packet 2, are counted as 41 500 bytes and keep 500 blocks of 64 KiB.
// Up to the limit of 8 MiB that is about 100 000 packets, or 6.5 GB, per connection.
TEST(UdpHostilePartnerTest, StoredPacketsKeepNoMoreMemoryThanTheCachesCount)
{
    HostileLossFixture f;
    rdasiolib::UdpStatistics statistics(0);
    const auto factory = std::make_shared<rdasiolib::UdpCmdBufferFactoryPlc>(statistics);
    const auto receive = [&](uint32_t number) {
        rdtest::DatagramBytes datagram(11, 0);
        for (int i = 0; i < 4; ++i)
            datagram[i] = static_cast<uint8_t>(number >> (8 * i));
        datagram[10] = IUdpCmdBuffer::kSequenced;
        const auto frame = rdtest::DataStreamBytes(1, number);
        datagram.insert(datagram.end(), frame.begin(), frame.end());
        const auto buffer = factory->GetReceiveBuffer();
        rdtest::ReceiveInto(*buffer, datagram);
        f.loss->Process(buffer);
        return std::weak_ptr<IUdpCmdBuffer>(buffer);
    };
    receive(1);
    std::vector<std::weak_ptr<IUdpCmdBuffer>> received;
    for (uint32_t n = 3; n < 503; ++n)
        received.push_back(receive(n));
    const uint64_t counted = f.loss->GetReceiveCaches()->GetCachedBytes();
    uint64_t kept = 0;
    for (const auto& weak : received)
        if (const auto buffer = weak.lock())
            kept += buffer->GetConstStreamBuffer().Capacity();
    EXPECT_TRUE(f.connection.closed.empty());
    EXPECT_LE(kept, 2 * counted) << counted << " bytes counted";

    // The stored copies are the packets: numbers, flags and content.
    receive(2);
    uint32_t next = 3;
    while (const auto delivered = f.loss->GetNextDeliverable()) {
        EXPECT_EQ(delivered->GetPacketNumber().number, next);
        EXPECT_TRUE(delivered->IsSequenced());
        const auto frame = rdtest::DataStreamBytes(1, next);
        const CmdStreamBuffer& content = delivered->GetConstStreamBuffer();
        EXPECT_EQ(std::vector<uint8_t>(content.Data(), content.Data() + content.Size()), frame) << next;
        ++next;
    }
    EXPECT_EQ(next, 503u);
    EXPECT_EQ(f.loss->GetReceiveCaches()->GetCachedBytes(), 0u);
}

// Not hostile: tolerant packets carry no packet number, so nothing below the tolerant cache sees
// a datagram the path duplicated. A single-piece message comes out each time it arrives, and a
// message of pieces comes out again whole when its first and last pieces arrive again, since
// delivered pieces stay stored.
TEST(UdpHostilePartnerTest, ATolerantMessageTheNetworkDuplicatedIsDeliveredOnce)
{
    constexpr uint8_t kTolerant = IUdpCmdBuffer::kSequenced | IUdpCmdBuffer::kTolerant;
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint8_t>> arrivals;  // local number, piece flags
        std::size_t once;
    };
    const Case cases[] = {
        {"single piece", {{5, 3}, {5, 3}}, 1},
        {"three pieces", {{10, 1}, {11, 0}, {12, 2}, {10, 1}, {12, 2}}, 3},
    };
    for (const Case& c : cases) {
        HostileLossFixture f;
        std::size_t delivered = 0;
        for (const auto& [local, pieces] : c.arrivals) {
            if (f.loss->Process(NumberedUdpCommand::Make(rdtest::DataStreamBytes(1, local), 0, kTolerant | pieces)))
                ++delivered;
            while (f.loss->GetNextDeliverable())
                ++delivered;
        }
        EXPECT_EQ(delivered, c.once) << c.name;
    }
}
