/*
 * Drives a cache set together with the three caches it hands out: one for update payloads, one for
 * window rectangles and one for scrolled lines. Numbered Screen bitmaps let the tests tell from a
 * pixel's value which source position it was restored from. The three caches draw on one size
 * limit, so a store in one can be refused because of what another holds, and ClearAll returns the
 * used size to zero. Where log lines are counted, the LogCapture must exist before the call that
 * logs them.
 */
#include "screen/CCacheSet.h"

#include "core/ModuleType.h"
#include "crypto/BlockChecksum.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ccachesettest {
namespace {

using rdshared::CBitmapBuffer;
using rdshared::CCacheSet;

TEST(CCacheSetTest, PartnerVersionSetsTheLevelAndLogsEachChange)
{
    // The capture comes before the set because the constructor itself logs the reset line that is
    // counted next.
    rdtest::LogCapture log{0};
    CCacheSet set;
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "   Resetting Cache. Cache disabled."), 1);
    EXPECT_FALSE(set.IsActive());

    set.SetPartnerVersion(5);
    // Partner version 5 against own version 2 gives level 2, while partner version -1 further down
    // gives level -1: the lower number decides.
    EXPECT_EQ(set.GetLevel(), 2);
    EXPECT_TRUE(set.IsActive());
    // Going from 5 to 3 leaves caching as it was, so no line for version 3 is expected. The later
    // step from 0 to -1 is logged although the set is inactive both before and after it, so the
    // active flag alone does not decide what is logged.
    set.SetPartnerVersion(3);
    set.SetPartnerVersion(0);
    EXPECT_FALSE(set.IsActive());
    set.SetPartnerVersion(-1);
    EXPECT_EQ(set.GetLevel(), -1);
    set.SetPartnerVersion(1);

    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "   Caching activated, partners version is 5, own version is 2"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "partners version is 3"), 0);
    EXPECT_EQ(rdtest::CountContaining(lines, "   Caching deactivated, partners version is 0, own version is 2"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "   Caching deactivated, partners version is -1, own version is 2"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "   Caching activated, partners version is 1, own version is 2"), 1);
}

class CCacheSetSizeTest : public testing::Test {
protected:
    void SetUp() override { rdhelper::SetModuleType(1); }
    // The settings instance is shared by the whole test program. Without this reset, a later test
    // would compute its cache size from the values set here.
    void TearDown() override { rdshared::UserSettingsInstance.Reset(); }
};

TEST_F(CCacheSetSizeTest, CacheSizeIsTheSmallerOfTheBudgetShareAndTheLimit)
{
    // 78,643,200 is 75 × 1,048,576 and 429,916,160 is 410 × 1,048,576. Both lie below the default
    // limit, so here the budget share decides.
    EXPECT_EQ(CCacheSet::ComputeCacheSize(true), 78643200u);
    EXPECT_EQ(CCacheSet::ComputeCacheSize(false), 429916160u); // no settings: the default 536,870,912

    auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    EXPECT_EQ(CCacheSet::ComputeCacheSize(false), 429916160u);
    // 100,000,000 is below the share of 429,916,160, so now the setting wins for false. For true
    // the share of 78,643,200 is still the smaller and the result does not move.
    settings->SetValue(rdshared::UserSettingsKeys::MaxCacheSize, int32_t(100000000), false, rdhelper::ChangedByUser);
    EXPECT_EQ(CCacheSet::ComputeCacheSize(false), 100000000u);
    EXPECT_EQ(CCacheSet::ComputeCacheSize(true), 78643200u);
    // A set built now starts with the size computed for false, not the one for true.
    EXPECT_EQ(CCacheSet().GetSizeLimit(), 100000000u);
}

// Equal arguments give equal bytes in separate allocations, which lets a test store the same
// content from two buffers. The values count up from the seed and wrap after 255.
std::shared_ptr<uint8_t[]> Payload(uint32_t length, uint8_t seed)
{
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[length]);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(seed + i);
    return bytes;
}

TEST(CCacheSetTest, UpdateCacheSharesPayloadsUnderTheirChecksum)
{
    CCacheSet set;
    const auto& cache = set.GetUpdateCache();
    EXPECT_EQ(cache->GetMinEntrySize(), 300u);
    const auto payload = Payload(400, 1);
    const int32_t key = cache->Store(payload, 400);
    EXPECT_EQ(key, int32_t(rdhelper::ComputeBlockChecksum(payload.get(), 400)));
    // The same content from another buffer has the same checksum and so the same key. The count
    // stays at 1 and the total at 400 instead of 800.
    cache->Store(Payload(400, 1), 400);
    EXPECT_EQ(cache->GetEntryCount(), 1u);
    EXPECT_EQ(cache->GetTotalSize(), 400u);

    std::shared_ptr<uint8_t[]> data;
    uint32_t size = 0;
    EXPECT_FALSE(cache->Lookup(key + 1, data, size));
    ASSERT_TRUE(cache->Lookup(key, data, size));
    EXPECT_EQ(size, 400u);
    // One miss and one successful lookup leave the count at 1. Storing the payload twice added
    // nothing to it.
    EXPECT_EQ(cache->FindEntry(key)->hits, 1u);

    // The minimum is set once on the set and must reach the window and scroll caches too.
    set.SetMinEntrySize(1000);
    EXPECT_EQ(set.GetWindowCache()->GetMinEntrySize(), 1000u);
    EXPECT_EQ(set.GetScrollCache()->GetMinEntrySize(), 1000u);

    const int32_t keys[] = {key};
    // The first argument selects the cache. With 4 and 1 the matching key in the update cache
    // stays; 0 removes it, and the used size of the set falls with it.
    set.RemoveEntries(4, keys, 1);
    set.RemoveEntries(1, keys, 1);
    EXPECT_EQ(cache->GetEntryCount(), 1u);
    set.RemoveEntries(0, keys, 1);
    EXPECT_EQ(cache->GetEntryCount(), 0u);
    EXPECT_EQ(cache->GetTotalSize(), 0u);
    EXPECT_EQ(set.GetUsedSize(), 0u);
}

// A 32-bit bitmap whose pixel (x, y) is y × 256 + x.
struct Screen {
    // The bitmap works directly on the storage of pixels, which is why restored content can be
    // read back through At. pixels must therefore stay declared before bitmap and must not be
    // resized later. In the initialisers width means the parameter, so it does not matter that the
    // member of that name is set last.
    Screen(uint32_t width, uint32_t height, bool numbered = true)
        : pixels(size_t(width) * height), bitmap(reinterpret_cast<uint8_t*>(pixels.data()), width, height, 32, width * 4),
          width(width)
    {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                pixels[y * width + x] = numbered ? y * 256 + x : 0;
    }
    uint32_t At(uint32_t x, uint32_t y) const { return pixels[y * width + x]; }
    std::vector<uint32_t> pixels;
    CBitmapBuffer bitmap;
    uint32_t width;
};

TEST(CCacheSetTest, WindowRectangleRowsAreBothIncludedAndRestoredAsFarAsBothCover)
{
    CCacheSet set;
    const auto& cache = set.GetWindowCache();
    Screen source(16, 16);
    cache->Store(7, CRect(2, 3, 6, 5), source.bitmap); // 4 columns, rows 3 to 5
    // 4 columns × 4 bytes × 3 rows is 48 bytes: the right edge is exclusive, the bottom row is
    // included, and the rest of the source row is not counted.
    EXPECT_EQ(cache->GetTotalSize(), 4u * 4 * 3);

    Screen target(16, 16, false);
    cache->Restore(8, CRect(0, 0, 4, 2), target.bitmap); // unknown id: nothing
    EXPECT_EQ(target.pixels, std::vector<uint32_t>(256, 0));
    cache->Restore(7, CRect(10, 10, 12, 14), target.bitmap); // 2 of 4 columns, all 3 rows
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 10 && x < 12 && y >= 10 && y <= 12;
            // Target pixel (10, 10) shows source pixel (2, 3), hence the offsets 8 and 7. Its
            // value is 3 × 256 + 2 = 770.
            EXPECT_EQ(target.At(x, y), inside ? (y - 7) * 256 + (x - 8) : 0u) << x << "," << y;
        }
    // One store and one matching restore give 2 here, whereas in the update cache two stores and
    // one lookup gave 1. The counts of the two caches can't be compared.
    EXPECT_EQ(cache->FindEntry(7)->hits, 2u);

    // Storing again under the id replaces the entry and its size.
    cache->Store(7, CRect(0, 0, 1, 0), source.bitmap);
    // One column in one row, as bottom 0 still includes row 0. The 48 bytes of the old entry are
    // gone from the total.
    EXPECT_EQ(cache->GetTotalSize(), 4u);
    EXPECT_EQ(set.GetUsedSize(), 4u);
}

TEST(CCacheSetTest, ScrollLinesTakeTheNextKeysAndComeBackAtTheirRows)
{
    CCacheSet set;
    const auto& cache = set.GetScrollCache();
    Screen source(8, 16);
    // The counter holds the last key given out. From 5, the three rows 10 to 12 take keys 6, 7 and
    // 8.
    cache->SetLineCounter(5);
    cache->StoreLines(1, CRect(0, 10, 4, 12), source.bitmap, nullptr, 0);
    EXPECT_EQ(cache->GetLineCounter(), 8);
    const auto* entry = cache->FindEntry(1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->lines.size(), 3u);
    EXPECT_EQ(entry->lines.count(6) + entry->lines.count(7) + entry->lines.count(8), 3u);

    // Turning the counter back makes window 2 reuse keys 6 and 7. This does not disturb window 1,
    // because lines are kept per window.
    cache->SetLineCounter(5);
    // A nonzero byte skips its row, and a skipped row takes no key: row 10 gets key 6, row 12 gets
    // key 7, and the counter ends at 7 instead of 8.
    const uint8_t skip[] = {0, 1, 0};
    cache->StoreLines(2, CRect(0, 10, 4, 12), source.bitmap, skip, 3);
    EXPECT_EQ(cache->GetLineCounter(), 7);
    const auto* skipped = cache->FindEntry(2);
    EXPECT_EQ(std::memcmp(skipped->lines.at(6).data.get(), &source.pixels[10 * 8], 16), 0);
    EXPECT_EQ(std::memcmp(skipped->lines.at(7).data.get(), &source.pixels[12 * 8], 16), 0);
    EXPECT_EQ(cache->GetTotalSize(), 5u * 16);

    // Another width drops the window's earlier lines.
    cache->StoreLines(2, CRect(0, 0, 2, 0), source.bitmap, nullptr, 0);
    EXPECT_EQ(cache->FindEntry(2)->lines.size(), 1u);
    // Window 1 keeps its three lines of 16 bytes. Window 2 is down to one line of 2 pixels, 8
    // bytes, which makes 56 together.
    EXPECT_EQ(cache->GetTotalSize(), 3u * 16 + 8);

    // 12 bytes hold one pair: line 7 of window 1 (row 11) goes to row 2.
    rdtest::LogCapture log{0};
    Screen target(8, 16, false);
    // A pair is two 32-bit numbers, low byte first: the target row, then the line key. The last
    // four bytes are half a pair and must be ignored, so row 3 stays black.
    const uint8_t pairs[] = {2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0};
    // The rectangle supplies the columns, 1 to 4. Its own row 0 does not confine the lines: the
    // pair sends this one to row 2.
    cache->RestoreLines(1, CRect(1, 0, 5, 0), target.bitmap, pairs, sizeof pairs);
    for (uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(target.At(x, 2), x >= 1 && x < 5 ? 11u * 256 + (x - 1) : 0u) << x;
    EXPECT_EQ(target.At(1, 3), 0u);

    const uint8_t missing[] = {4, 0, 0, 0, 99, 0, 0, 0};
    cache->RestoreLines(1, CRect(0, 0, 4, 0), target.bitmap, missing, sizeof missing);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! not found scrolled line 99 (ypos=4)"), 1);

    // Clearing all caches keeps the line counter.
    set.ClearAll();
    EXPECT_EQ(cache->GetEntryCount(), 0u);
    // The last store took key 8. Keys go on from there after a clear instead of starting again.
    EXPECT_EQ(cache->GetLineCounter(), 8);
    EXPECT_EQ(set.GetUsedSize(), 0u);
}

TEST(CCacheSetTest, RectanglesOutsideTheBitmapAreDropped)
{
    rdtest::LogCapture log{0};
    CCacheSet set;
    Screen screen(8, 8);
    const std::vector<uint32_t> before = screen.pixels;
    // For an 8 × 8 bitmap these are, in order: a right edge past 8, an included bottom row 8 where
    // 7 is the last, a negative left edge, zero columns, and a bottom above the top.
    const CRect outside[] = {CRect(0, 0, 9, 1), CRect(0, 0, 4, 8), CRect(-1, 0, 4, 1), CRect(4, 0, 4, 1),
                             CRect(0, 5, 4, 4)};
    for (const CRect& rect : outside) {
        set.GetWindowCache()->Store(1, rect, screen.bitmap);
        set.GetScrollCache()->StoreLines(1, rect, screen.bitmap, nullptr, 0);
    }
    EXPECT_EQ(set.GetWindowCache()->GetEntryCount(), 0u);
    EXPECT_EQ(set.GetScrollCache()->GetEntryCount(), 0u);

    // A stored window restored where it does not fit, and a line restored below the bitmap.
    set.GetWindowCache()->Store(1, CRect(0, 0, 4, 3), screen.bitmap);
    set.GetWindowCache()->Restore(1, CRect(6, 6, 10, 9), screen.bitmap);
    set.GetScrollCache()->StoreLines(2, CRect(0, 0, 8, 0), screen.bitmap, nullptr, 0);
    // Key 1 is sent to row 8, one below the last, and to row 0xFFFFFFFF.
    const uint8_t pairs[] = {8, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
    set.GetScrollCache()->RestoreLines(2, CRect(0, 0, 8, 0), screen.bitmap, pairs, sizeof pairs);
    EXPECT_EQ(screen.pixels, before);
    // Five rectangles in two caches make 10 lines, the restore of the window adds 1 and the two
    // scrolled lines add 2.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "outside the bitmap, dropped"), 13);
}

TEST(CCacheSetTest, CachesTogetherStayWithinTheGrantedSize)
{
    rdtest::LogCapture log{0};
    CCacheSet set;
    set.SetSizeLimit(1000);
    Screen screen(16, 16);
    set.GetUpdateCache()->Store(Payload(600, 1), 600);
    // 600 + 512 = 1,112 exceeds 1,000, and a window rectangle is refused as a whole.
    set.GetWindowCache()->Store(1, CRect(0, 0, 16, 7), screen.bitmap); // 512 bytes: over
    EXPECT_EQ(set.GetWindowCache()->GetEntryCount(), 0u);
    set.GetScrollCache()->StoreLines(1, CRect(0, 0, 16, 15), screen.bitmap, nullptr, 0); // 64 a row
    // Scrolled lines are admitted row by row. After the 600 bytes, six rows of 64 bring the total
    // to 984; a seventh would make 1,048.
    EXPECT_EQ(set.GetScrollCache()->FindEntry(1)->lines.size(), 6u);
    EXPECT_EQ(set.GetUsedSize(), 600u + 6 * 64);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "cache limit of 1000 bytes reached"), 2);

    // Replacing an entry counts only the difference.
    set.GetUpdateCache()->Store(Payload(600, 1), 600);
    EXPECT_EQ(set.GetUpdateCache()->GetEntryCount(), 1u);
    set.ClearAll();
    EXPECT_EQ(set.GetUsedSize(), 0u);
    // The rectangle refused earlier fits now, which shows that clearing freed the shared budget.
    set.GetWindowCache()->Store(1, CRect(0, 0, 16, 7), screen.bitmap);
    EXPECT_EQ(set.GetUsedSize(), 512u);
}

// What a partner's scroll commands can make the cache hold or log: no entry for a window it never
// stored, and a bounded number of log lines however many rows or pairs one command names.
TEST(CCacheSetTest, ScrollCommandsHoldNoEntryForUnknownWindowsAndLogBoundedly)
{
    rdtest::LogCapture log{0};
    CCacheSet set;
    const auto& cache = set.GetScrollCache();
    Screen screen(16, 256);
    std::vector<uint8_t> pairs(8 * 1000, 0);
    // Byte 4 of a pair is the low byte of its key, so the keys run from 100 to 199. None of them
    // exists at this point.
    for (size_t i = 0; i < 1000; ++i)
        pairs[8 * i + 4] = uint8_t(100 + i % 100);
    const uint8_t skipAll[] = {1, 1};
    for (int32_t window = 1; window <= 50; ++window) {
        cache->RestoreLines(window, CRect(0, 0, 4, 0), screen.bitmap, pairs.data(), uint32_t(pairs.size()));
        cache->StoreLines(window, CRect(0, 0, 4, 1), screen.bitmap, skipAll, 2);
    }
    EXPECT_EQ(cache->GetEntryCount(), 0u);

    // A window without an entry logs no missing lines. They are reported once the window has an
    // entry, as window 1 does after the next store.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not found scrolled line"), 0);
    cache->StoreLines(1, CRect(0, 0, 4, 0), screen.bitmap, nullptr, 0);
    cache->RestoreLines(1, CRect(0, 0, 4, 0), screen.bitmap, pairs.data(), uint32_t(pairs.size()));
    // Single failures are logged up to the limit, and one summary line then gives the full number
    // of 1,000.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not found scrolled line"),
              int(rdshared::CScrollCache::kMaxLoggedRestoreFailures));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "1000 scrolled lines not found"), 1);

    // 16 bytes are already in use, so even the first row of 64 bytes does not fit. All 256 rows
    // are refused, yet one log line covers them.
    set.SetSizeLimit(64);
    cache->StoreLines(2, CRect(0, 0, 16, 255), screen.bitmap, nullptr, 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "cache limit of 64 bytes reached"), 1);
    // Refused rows still take their line keys, as the partner counts them.
    EXPECT_EQ(cache->GetLineCounter(), 257);
    EXPECT_EQ(cache->FindEntry(2), nullptr);
}

} // namespace
} // namespace ccachesettest
