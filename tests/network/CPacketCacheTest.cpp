// The store of stream packets that wait for a gap to close, a subscription or a registration:
// ordered by packet number, accounted in bytes, warning past 2 MiB at most once a minute on the
// test clock, and bounded, the lowest numbers giving way.
#include "network/CPacketCache.h"

#include "core/CCommand.h"
#include "core/CException.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using rdnetwork::CPacketCache;

// A stream packet: 12-byte header, then `payload` bytes of the number's low byte.
rdhelper::CCommand Packet(uint32_t number, uint32_t payload = 4, uint16_t flags = 0, uint32_t stream = 9)
{
    std::vector<uint8_t> data(12 + payload, uint8_t(number));
    // Writes the value with its lowest byte first: 0x0102 in four bytes becomes 02 01 00 00.
    const auto put = [&data](size_t at, uint32_t value, size_t size) {
        for (size_t i = 0; i < size; ++i)
            data[at + i] = uint8_t(value >> (8 * i));
    };
    // The header fields are its own length and the flags with two bytes each, then packet number
    // and stream with four each, 12 bytes together.
    put(0, 12, 2);
    put(2, flags, 2);
    put(4, number, 4);
    put(8, stream, 4);
    return rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, data.data(), uint32_t(data.size()));
}

// Empties the cache and returns the numbers as read from the packets themselves, so a packet filed
// under a wrong number would show.
std::vector<uint32_t> Drain(CPacketCache& cache)
{
    std::vector<uint32_t> numbers;
    while (cache.FirstPacketNumber() != CPacketCache::kNoPacket) {
        numbers.push_back(CPacketCache::PacketNumber(cache.Front()));
        cache.PopFront();
    }
    return numbers;
}

// Only Front throws on an empty cache, having nothing to return. PopFront and RemoveUpTo do
// nothing, and the total stays at 0 instead of wrapping below it.
TEST(CPacketCache, AnEmptyCacheHasNoFront)
{
    CPacketCache cache;
    EXPECT_EQ(cache.FirstPacketNumber(), 0xFFFFFFFFu);
    EXPECT_FALSE(cache.FrontIsStreamStart());
    EXPECT_THROW(cache.Front(), rdhelper::CException);
    cache.PopFront();
    cache.RemoveUpTo(100);
    EXPECT_EQ(cache.TotalBytes(), 0u);
}

TEST(CPacketCache, PacketsComeOutByNumberAndTheTotalIsWhatIsHeld)
{
    CPacketCache cache;
    for (const uint32_t number : {7u, 5u, 6u})
        cache.Add(Packet(number));
    EXPECT_EQ(cache.FirstPacketNumber(), 5u);
    cache.PopFront();
    EXPECT_EQ(cache.FirstPacketNumber(), 6u);
    // A packet counts with its header: 12 plus 4 bytes, twice.
    EXPECT_EQ(cache.TotalBytes(), 2 * 16u);

    // A packet number arriving again replaces the packet; the total counts it once.
    cache.Add(Packet(6, 100));
    EXPECT_EQ(cache.Count(), 2u);
    // Packet 7 with 16 bytes and the new packet 6 with 12 plus 100. Had the old packet 6 stayed in
    // the sum, it would be 144.
    EXPECT_EQ(cache.TotalBytes(), 16u + 112u);
    EXPECT_EQ(cache.Front().GetLength(), 112u);

    // Unsigned order: the highest numbers sort last.
    cache.Add(Packet(0xFFFFFFF0));
    EXPECT_EQ(Drain(cache), (std::vector<uint32_t>{6, 7, 0xFFFFFFF0}));
    EXPECT_EQ(cache.TotalBytes(), 0u);
}

TEST(CPacketCache, RemoveUpToDropsThroughTheNumber)
{
    CPacketCache cache;
    cache.Add(Packet(5, 10));
    cache.Add(Packet(6, 20));
    cache.Add(Packet(9, 30));
    cache.RemoveUpTo(6);
    // Packet 9 is left with 12 plus 30 bytes; packet 6 itself is removed too.
    EXPECT_EQ(cache.TotalBytes(), 42u);
    EXPECT_EQ(Drain(cache), std::vector<uint32_t>{9});
}

// Added out of order, so the answer must come from the lowest number and not from the packet added
// first. Once 3 is gone, packet 4 with bit zero set is the front.
TEST(CPacketCache, TheStreamStartIsBitZeroOfTheLowestPacket)
{
    CPacketCache cache;
    cache.Add(Packet(4, 4, 1));
    cache.Add(Packet(3, 4, 2));
    EXPECT_FALSE(cache.FrontIsStreamStart()) << "packet 3 has only the end bit";
    cache.PopFront();
    EXPECT_TRUE(cache.FrontIsStreamStart());
}

TEST(CPacketCache, ItWarnsPastTwoMebibytesAtMostOnceAMinute)
{
    rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock(5000000);
    const auto warnings = [&] { return rdtest::CountContaining(log.Lines(), "CPacketCache::Add(): size of Cache is"); };

    CPacketCache small;
    // 64 packets of 32768 bytes are exactly 2097152.
    for (uint32_t number = 1; number <= 64; ++number)
        small.Add(Packet(number, 32768 - 12));
    EXPECT_EQ(small.TotalBytes(), 2097152u);
    EXPECT_EQ(warnings(), 0) << "exactly 2 MiB does not warn";

    CPacketCache cache;
    // The 65th packet brings the total to 2129920 and is the first to pass the limit.
    for (uint32_t number = 1; number <= 65; ++number)
        cache.Add(Packet(number, 32768 - 12, 0, 21));
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "size of Cache is 2129920 (stream=21)"), 1);
    // Exactly a minute after the warning is still too early; one millisecond more allows the next.
    // The small packets only give Add an occasion to check.
    clock.Advance(60000);
    cache.Add(Packet(100));
    EXPECT_EQ(warnings(), 1);
    clock.Advance(1);
    cache.Add(Packet(101));
    EXPECT_EQ(warnings(), 2);
}

TEST(CPacketCache, PastItsBoundsTheLowestNumbersGiveWay)
{
    rdtest::LogCapture log;
    CPacketCache byCount;
    // One payload byte makes 13 bytes a packet, so the count is reached before the byte bound.
    // Packets 1 to 3 give way and 4 is the new front.
    for (uint32_t number = 1; number <= CPacketCache::kMaxPackets + 3; ++number)
        byCount.Add(Packet(number, 1));
    EXPECT_EQ(byCount.Count(), CPacketCache::kMaxPackets);
    EXPECT_EQ(byCount.FirstPacketNumber(), 4u);
    EXPECT_EQ(byCount.TotalBytes(), CPacketCache::kMaxPackets * 13);

    CPacketCache byBytes;
    const uint32_t packetBytes = 32768;
    const uint32_t fits = CPacketCache::kMaxBytes / packetBytes;
    // Two packets more than fit, so 1 and 2 are dropped.
    for (uint32_t number = 1; number <= fits + 2; ++number)
        byBytes.Add(Packet(number, packetBytes - 12));
    EXPECT_EQ(byBytes.Count(), fits);
    EXPECT_EQ(byBytes.FirstPacketNumber(), 3u);
    EXPECT_LE(byBytes.TotalBytes(), CPacketCache::kMaxBytes);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "dropped the oldest"), 2) << "once per cache within a minute";
}

} // namespace
