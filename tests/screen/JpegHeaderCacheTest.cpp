#include "screen/CSimpleHash.h"
#include "screen/PatchJpegFrameHeader.h"
#include "screen/JpegHeaderCache.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace jpegheadercachetest {
namespace {

using rdshared::CSimpleHash;
using rdshared::JpegHeaderCache;

TEST(JpegHeaderCacheTest, KeyIsCrc32cFromZeroWithoutFinalInversion)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(JpegHeaderCache::ComputeKey(abc, 3), 0x562F9CCDu);
}

TEST(JpegHeaderCacheTest, PutReturnsTheKeyOnlyForAHeaderAlreadyStored)
{
    JpegHeaderCache cache;
    const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x0B, 0x08, 0, 0, 0, 0};
    const uint32_t key = JpegHeaderCache::ComputeKey(header, sizeof header);
    EXPECT_EQ(cache.Put(header, sizeof header), 0u);
    EXPECT_EQ(cache.Put(header, sizeof header), key);
    EXPECT_EQ(cache.GetCount(), 1u);
    const rdhelper::ByteArrayTuple stored = cache.Get(key);
    ASSERT_EQ(stored.length, sizeof header);
    EXPECT_EQ(std::memcmp(stored.data.get(), header, sizeof header), 0);
    EXPECT_NE(stored.data.get(), header); // the cache keeps its own copy

    // Other bytes under a used key replace the entry.
    const uint8_t other[] = {1, 2, 3, 4};
    EXPECT_FALSE(cache.StoreIfChanged(key, other, sizeof other));
    EXPECT_EQ(cache.Get(key).length, 4u);
    EXPECT_TRUE(cache.StoreIfChanged(key, other, sizeof other));
    EXPECT_EQ(cache.GetCount(), 1u);

    // Bytes whose key is 0 are never stored: the four zero bytes have the key 0.
    const uint8_t zeros[4] = {};
    EXPECT_EQ(JpegHeaderCache::ComputeKey(zeros, 4), 0u);
    EXPECT_EQ(cache.Put(zeros, 4), 0u);
    EXPECT_EQ(cache.GetCount(), 1u);
}

TEST(JpegHeaderCacheTest, UnknownKeyIsLoggedWithItsUnsignedValue)
{
    rdtest::LogCapture log{0};
    JpegHeaderCache cache;
    const rdhelper::ByteArrayTuple none = cache.Get(0x80000001u);
    EXPECT_EQ(none.length, 0u);
    EXPECT_FALSE(none.data);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! JpegHeaderCache::Get(): headerCRC 2147483649 not found!"), 1);
}

TEST(JpegHeaderCacheTest, HeadersThePartnerSendsAreBounded)
{
    JpegHeaderCache cache;
    std::vector<uint8_t> big(JpegHeaderCache::kMaxHeaderLength + 1, 0x5A);
    EXPECT_EQ(cache.Put(big.data(), uint32_t(big.size())), 0u);
    EXPECT_EQ(cache.GetCount(), 0u);

    uint32_t lastKey = 0;
    for (uint32_t i = 0; i < JpegHeaderCache::kMaxEntries + 10; ++i) {
        const uint8_t bytes[] = {0xFF, 0xD8, uint8_t(i), uint8_t(i >> 8)};
        cache.Put(bytes, 4);
        if (i == 0)
            lastKey = JpegHeaderCache::ComputeKey(bytes, 4);
    }
    EXPECT_EQ(cache.GetCount(), JpegHeaderCache::kMaxEntries);
    // A header already stored is still found and confirmed when the cache is full.
    const uint8_t first[] = {0xFF, 0xD8, 0, 0};
    EXPECT_EQ(cache.Put(first, 4), lastKey);
}

TEST(CSimpleHashTest, ProbesFromKeyModulo4093)
{
    CSimpleHash hash(4096);
    EXPECT_EQ(hash.GetCapacity(), 4096u);
    hash.Insert(5, 1);
    hash.Insert(4098, 2); // 4098 mod 4093 = 5, taken: slot 6
    EXPECT_EQ(hash.GetElements()[6].key, 4098u);
    EXPECT_EQ(hash.GetElements()[6].value, 2);
    EXPECT_EQ(hash.Lookup(4098), 2);
    EXPECT_EQ(hash.Lookup(5), 1);
    EXPECT_EQ(hash.Lookup(7), -1);
    hash.Insert(5, 9);
    EXPECT_EQ(hash.Lookup(5), 9);

    // The white 32-bit pixel is a key like any other, also where a later probe passes its slot.
    CSimpleHash white(4096);
    const uint32_t whiteSlot = 0xFFFFFFFFu % 4093;
    white.Insert(0xFFFFFFFF, 3);
    white.Insert(whiteSlot, 4);
    EXPECT_EQ(white.Lookup(0xFFFFFFFF), 3);
    EXPECT_EQ(white.Lookup(whiteSlot), 4);
    EXPECT_EQ(white.GetElements()[whiteSlot + 1].key, whiteSlot);
    EXPECT_EQ(white.Lookup(whiteSlot + 4093), -1);
}

TEST(CSimpleHashTest, FullTableEndsItsProbe)
{
    CSimpleHash hash(4093);
    for (uint32_t key = 0; key < 4093; ++key)
        hash.Insert(key, int32_t(key));
    EXPECT_EQ(hash.Lookup(4092), 4092);
    EXPECT_EQ(hash.Lookup(99999), -1);
    hash.Insert(99999, 1); // dropped
    EXPECT_EQ(hash.Lookup(99999), -1);
}

// Where the walk to the frame header meets a scan or bytes it cannot take, beyond the libjpeg
// streams that the decompressor's tests patch.
TEST(PatchJpegFrameHeaderTest, FindsTheFrameHeaderBehindAScan)
{
    // The entropy-coded bytes hold a stuffed 0xFF 0x00; the walk goes on at the next marker.
    std::vector<uint8_t> data = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x03, 7, 0x12, 0xFF, 0x00, 0x34,
                                 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0, 1, 0, 2, 1, 1, 0x11, 0};
    const CSize size(0x0304, 0x0506);
    rdshared::PatchJpegFrameHeader(data.data(), int32_t(data.size()), &size, nullptr);
    EXPECT_EQ((std::vector<uint8_t>(data.begin() + 16, data.begin() + 20)), (std::vector<uint8_t>{5, 6, 3, 4}));
    int32_t headerLength = -1;
    rdshared::PatchJpegFrameHeader(data.data(), int32_t(data.size()), nullptr, &headerLength);
    EXPECT_EQ(headerLength, 24);
    EXPECT_EQ((std::vector<uint8_t>(data.begin() + 16, data.begin() + 20)), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(PatchJpegFrameHeaderTest, LeavesAFrameHeaderPastTheDataOrBehindNonMarkerBytesUnchanged)
{
    // SOI, APP0 of 4 bytes, a frame header of 11.
    const std::vector<uint8_t> stream = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xC2, 0x00, 0x0B,
                                         0x08, 0x01, 0xE0, 0x02, 0x80, 0x01, 0x01, 0x11, 0x00};
    std::vector<uint8_t> longSegment = stream;
    longSegment[11] = 0x40; // claims more bytes than there are
    std::vector<uint8_t> noMarker = stream;
    noMarker[8] = 0x00;
    const CSize size(640, 480);
    for (const auto& original : {longSegment, noMarker}) {
        std::vector<uint8_t> data = original;
        int32_t headerLength = -1;
        rdshared::PatchJpegFrameHeader(data.data(), int32_t(data.size()), nullptr, &headerLength);
        rdshared::PatchJpegFrameHeader(data.data(), int32_t(data.size()), &size, nullptr);
        EXPECT_EQ(data, original);
        EXPECT_EQ(headerLength, -1);
    }
}

} // namespace
} // namespace jpegheadercachetest
