// The tile cache: stored rows come back into a tile of the same size, misses and size mismatches
// are logged and leave the pixels alone, replacing an entry counts its size once, and the cache
// set's budget bounds what is stored.
#include "screen/CTileCache.h"

#include "core/ByteArrayTuple.h"
#include "screen/CTile.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace ctilecachetest {
namespace {

using rdhelper::ByteArrayTuple;
using rdshared::CacheBudget;
using rdshared::CBitmapBuffer;
using rdshared::CTile;
using rdshared::CTileCache;

std::shared_ptr<CBitmapBuffer> Bitmap(uint32_t width, uint32_t height, uint8_t fill)
{
    auto bitmap = std::make_shared<CBitmapBuffer>(width, height, 32);
    std::memset(bitmap->GetData(), fill, size_t(bitmap->GetStride()) * height);
    return bitmap;
}

uint32_t Pixel(const CBitmapBuffer& bitmap, uint32_t x, uint32_t y)
{
    uint32_t value;
    std::memcpy(&value, bitmap.GetData() + size_t(y) * bitmap.GetStride() + x * 4, 4);
    return value;
}

std::shared_ptr<CacheBudget> Budget(uint64_t limit)
{
    return std::make_shared<CacheBudget>(CacheBudget{limit, 0});
}

TEST(CTileCacheTest, RestoresStoredRowsIntoATileOfTheSameSize)
{
    const auto source = Bitmap(16, 16, 0);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t value = y * 256 + x;
            std::memcpy(source->GetData() + y * source->GetStride() + x * 4, &value, 4);
        }
    const CTile from(CRect(0, 0, 8, 4), 0);
    CTileCache cache(Budget(1 << 20));
    const ByteArrayTuple rows = from.GetTileData(*source);
    cache.StoreTile(7, from.GetRect(), rows);
    EXPECT_EQ(cache.FindEntry(7)->data, rows.data); // shared, not copied
    EXPECT_EQ(cache.GetTotalSize(), 8u * 4 * 4);

    // Same size elsewhere in the target.
    const auto target = Bitmap(16, 16, 0xEE);
    cache.RestoreTile(7, CTile(CRect(8, 10, 16, 14), 1), target);
    EXPECT_EQ(Pixel(*target, 8, 10), 0u);
    EXPECT_EQ(Pixel(*target, 15, 13), 3u * 256 + 7);
    EXPECT_EQ(Pixel(*target, 7, 10), 0xEEEEEEEEu);
    EXPECT_EQ(Pixel(*target, 8, 14), 0xEEEEEEEEu);
}

TEST(CTileCacheTest, MissesAndMismatchesAreLoggedAndChangeNoPixel)
{
    rdtest::LogCapture log{0};
    CTileCache cache(Budget(1 << 20));
    cache.StoreTile(1, CRect(0, 0, 64, 64), ByteArrayTuple::Allocate(64 * 64 * 4));
    const auto target = Bitmap(64, 64, 0x5A);
    cache.RestoreTile(2, CTile(CRect(0, 0, 64, 64), 0), target);
    cache.RestoreTile(1, CTile(CRect(0, 0, 64, 32), 0), target);
    // Outside the bitmap: the entry fits the tile but not the target.
    cache.RestoreTile(1, CTile(CRect(32, 32, 96, 96), 0), target);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(Pixel(*target, x, y), 0x5A5A5A5Au) << x << "," << y;
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "CTileCache::RestoreTile() crc not found!"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "CTileCache::RestoreTile() rect doesn't match!"), 1);
}

TEST(CTileCacheTest, StoringAgainReplacesAndStaysWithinTheBudget)
{
    const auto budget = Budget(100);
    CTileCache cache(budget);
    cache.StoreTile(3, CRect(0, 0, 4, 4), ByteArrayTuple::Allocate(64));
    const_cast<rdshared::CacheEntry*>(cache.FindEntry(3))->hits = 5;
    cache.StoreTile(3, CRect(0, 0, 2, 2), ByteArrayTuple::Allocate(16));
    EXPECT_EQ(cache.GetTotalSize(), 16u);
    EXPECT_EQ(budget->used, 16u);
    EXPECT_EQ(cache.FindEntry(3)->hits, 0u);
    EXPECT_EQ(cache.FindEntry(3)->rect, CRect(0, 0, 2, 2));

    // 16 + 96 is over the 100 bytes: refused, and the old entry stays.
    rdtest::LogCapture log{0};
    cache.StoreTile(4, CRect(0, 0, 4, 6), ByteArrayTuple::Allocate(96));
    EXPECT_EQ(cache.FindEntry(4), nullptr);
    EXPECT_EQ(budget->used, 16u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CTileCache::StoreTile: cache limit of 100 bytes reached"), 1);

    // A length without bytes is not stored.
    cache.StoreTile(5, CRect(0, 0, 1, 1), ByteArrayTuple(4, nullptr));
    EXPECT_EQ(cache.FindEntry(5), nullptr);
}

} // namespace
} // namespace ctilecachetest
