// The cache-control command as a partner sends it: the version announcement and its answer, the
// removals and clears it drives, the window and scroll operations on the bitmap with their redraw
// reports, and the bound on what a partner's commands can make the caches hold.
#include "screen/CacheControlCommand.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "crypto/BlockChecksum.h"
#include "gui/client/SessionManagerClient.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CCacheSet.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace cachecontrolcommandtest {
namespace {

using rdhelper::BCommand;
using rdshared::ApplyCacheControlCommand;
using rdshared::CBitmapBuffer;
using rdshared::CCacheSet;

namespace CacheControl = rdshared::CacheControl;

class FakeSessionManager : public rdgui::SessionManagerClient {
public:
    explicit FakeSessionManager(uint32_t sessions) : sessions(sessions) {}
    uint32_t CountScreenSessions() override { return sessions; }
    uint32_t sessions;
};

struct Reported {
    CRect rect;
    bool flush;
    bool content;
};

class CacheControlCommandTest : public testing::Test {
protected:
    void SetUp() override { rdhelper::SetModuleType(1); }
    void TearDown() override
    {
        rdgui::SessionManagerClient::SetInstance(nullptr);
        rdshared::UserSettingsInstance.Reset();
    }

    static BCommand Command() { return BCommand(CacheControl::kCommandType, BCommand::ClassSession); }

    static void SetRect(BCommand& command, const CRect& rect)
    {
        const int32_t values[] = {rect.left, rect.top, rect.right, rect.bottom};
        command.SetParam(CacheControl::ParamRect, values, sizeof values);
    }

    static void SetInts(BCommand& command, uint8_t id, const std::vector<int32_t>& values)
    {
        command.SetParam(id, values.data(), int32_t(values.size() * 4));
    }

    // A 16 × 16 bitmap whose pixel (x, y) is y × 256 + x + base.
    static std::shared_ptr<CBitmapBuffer> Numbered(uint32_t base)
    {
        auto bitmap = std::make_shared<CBitmapBuffer>(16, 16, 32);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const uint32_t value = y * 256 + x + base;
                std::memcpy(bitmap->GetData() + size_t(y) * bitmap->GetStride() + x * 4, &value, 4);
            }
        return bitmap;
    }

    static uint32_t At(const CBitmapBuffer& bitmap, uint32_t x, uint32_t y)
    {
        uint32_t value;
        std::memcpy(&value, bitmap.GetData() + size_t(y) * bitmap.GetStride() + x * 4, 4);
        return value;
    }

    std::shared_ptr<BCommand> Apply(const BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap)
    {
        return ApplyCacheControlCommand(caches, command, bitmap, [this](const CRect& rect, bool flush, bool content) {
            reported.push_back({rect, flush, content});
        });
    }

    CCacheSet caches;
    std::vector<Reported> reported;
};

TEST_F(CacheControlCommandTest, AnnouncementSetsTheLevelAndIsAnsweredWithVersionTwoAndTheGrantedSize)
{
    struct Case {
        uint32_t version;
        std::optional<uint32_t> screenSessions; // none: no session manager
        std::optional<int32_t> maxCacheSize;    // none: the default
        int32_t level;
        std::optional<uint32_t> granted;
        const char* log;
    };
    const Case cases[] = {
        {0, std::nullopt, std::nullopt, 0, 429916160u, "Compress: Caching deactivated!"},
        {0xFFFFFFFFu, 1, std::nullopt, -1, 429916160u, "Compress: Caching deactivated!"},
        {3, 1, std::nullopt, 2, 429916160u, "Compress: Caching active, partners version is 3, own version is 2"},
        {1, 0, 100000000, 1, 100000000u, "Compress: Caching active, partners version is 1, own version is 2"},
        {2, 2, 100000000, 2, 78643200u, "Compress: Caching active, partners version is 2, own version is 2"},
        {2, 1, 0, 2, std::nullopt, "Compress: Caching active, partners version is 2, own version is 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", sessions "
                                        << (c.screenSessions ? int(*c.screenSessions) : -1));
        rdgui::SessionManagerClient::SetInstance(
            c.screenSessions ? std::make_shared<FakeSessionManager>(*c.screenSessions) : nullptr);
        auto settings = std::make_shared<rdtest::TestUserSettings>();
        if (c.maxCacheSize)
            settings->SetValue(rdshared::UserSettingsKeys::MaxCacheSize, *c.maxCacheSize, false,
                               rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);

        rdtest::LogCapture log{0};
        CCacheSet set;
        const uint64_t limitBefore = set.GetSizeLimit();
        BCommand command = Command();
        command.SetParamU32(CacheControl::ParamVersion, c.version);
        const auto answer = ApplyCacheControlCommand(set, command, nullptr, {});
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->GetType(), CacheControl::kCommandType);
        EXPECT_EQ(answer->GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
        EXPECT_EQ(answer->GetParamU32(CacheControl::ParamVersion).value, 2u);
        EXPECT_EQ(set.GetLevel(), c.level);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), std::string("   ") + c.log), 1);
        if (c.granted) {
            EXPECT_EQ(answer->GetParamU32(CacheControl::ParamCacheSize).length, 4u);
            EXPECT_EQ(answer->GetParamU32(CacheControl::ParamCacheSize).value, *c.granted);
            // What the partner was granted is what the caches may hold.
            EXPECT_EQ(set.GetSizeLimit(), *c.granted);
        } else {
            EXPECT_FALSE(answer->HasParam(CacheControl::ParamCacheSize));
            EXPECT_EQ(set.GetSizeLimit(), limitBefore);
        }
    }
}

TEST_F(CacheControlCommandTest, ClearEmptiesTheCachesButTheJpegHeadersAndRestartsTheLineCount)
{
    auto bitmap = Numbered(0);
    caches.GetUpdateCache()->Store(std::shared_ptr<uint8_t[]>(new uint8_t[400]()), 400);
    caches.GetWindowCache()->Store(5, CRect(0, 0, 4, 3), *bitmap);
    caches.GetScrollCache()->StoreLines(5, CRect(0, 0, 4, 3), *bitmap, nullptr, 0);
    caches.GetTileCache()->StoreTile(9, CRect(0, 0, 2, 2), rdhelper::ByteArrayTuple::Allocate(16));
    const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3};
    caches.GetJpegHeaderCache()->Put(header, sizeof header);

    BCommand command = Command();
    command.SetParamBool(CacheControl::ParamClearAll, true);
    command.SetParamU32(CacheControl::ParamLineCounter, 100);
    EXPECT_EQ(Apply(command, bitmap), nullptr);
    EXPECT_EQ(caches.GetUpdateCache()->GetEntryCount() + caches.GetWindowCache()->GetEntryCount() +
                  caches.GetScrollCache()->GetEntryCount() + caches.GetTileCache()->GetEntryCount(),
              0u);
    EXPECT_EQ(caches.GetUsedSize(), 0u);
    EXPECT_EQ(caches.GetItemCount(), 0u);
    EXPECT_EQ(caches.GetJpegHeaderCache()->GetCount(), 1u);
    EXPECT_EQ(caches.GetLevel(), 0);

    BCommand store = Command();
    store.SetParamU32(CacheControl::ParamWindowId, 5);
    SetRect(store, CRect(0, 7, 4, 7));
    store.SetParamBool(CacheControl::ParamStoreLines, true);
    Apply(store, bitmap);
    const auto* entry = caches.GetScrollCache()->FindEntry(5);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->lines.size(), 1u);
    EXPECT_EQ(entry->lines.begin()->first, 101);

    // A clear without the counter keeps it; a false clear clears nothing.
    BCommand keep = Command();
    keep.SetParamBool(CacheControl::ParamClearAll, false);
    Apply(keep, bitmap);
    EXPECT_EQ(caches.GetScrollCache()->GetEntryCount(), 1u);
    keep.SetParamBool(CacheControl::ParamClearAll, true);
    Apply(keep, bitmap);
    EXPECT_EQ(caches.GetScrollCache()->GetEntryCount(), 0u);
    EXPECT_EQ(caches.GetScrollCache()->GetLineCounter(), 101);
}

TEST_F(CacheControlCommandTest, RemovalsTakeWholeKeysFromTheNamedCacheAndMinimumSizeGoesToThreeCaches)
{
    auto bitmap = Numbered(0);
    for (int32_t id : {1, 2, 3})
        caches.GetWindowCache()->Store(id, CRect(0, 0, 2, 1), *bitmap);
    const int32_t updateKey = caches.GetUpdateCache()->Store(std::shared_ptr<uint8_t[]>(new uint8_t[300]()), 300);

    struct Case {
        std::optional<uint32_t> cacheType;
        std::vector<uint8_t> keyBytes;
        size_t windowsLeft;
        size_t updatesLeft;
    };
    std::vector<uint8_t> updateKeyBytes(4);
    std::memcpy(updateKeyBytes.data(), &updateKey, 4);
    const Case cases[] = {
        {7, {1, 0, 0, 0}, 3, 1},                 // no such cache
        {1, {1, 0, 0}, 3, 1},                    // no whole key
        {1, {1, 0, 0, 0, 3, 0, 0, 0, 2, 0}, 1, 1}, // 10 bytes: two keys, the rest ignored
        {std::nullopt, updateKeyBytes, 1, 0},    // no type: the update cache
    };
    for (const Case& c : cases) {
        BCommand command = Command();
        command.SetParam(CacheControl::ParamRemoveKeys, c.keyBytes.data(), int32_t(c.keyBytes.size()));
        if (c.cacheType)
            command.SetParamU32(CacheControl::ParamRemoveCacheType, *c.cacheType);
        EXPECT_EQ(Apply(command, bitmap), nullptr);
        EXPECT_EQ(caches.GetWindowCache()->GetEntryCount(), c.windowsLeft);
        EXPECT_EQ(caches.GetUpdateCache()->GetEntryCount(), c.updatesLeft);
    }
    EXPECT_NE(caches.GetWindowCache()->FindEntry(2), nullptr);
    EXPECT_EQ(caches.GetUsedSize(), 2u * 4 * 2);

    BCommand minimum = Command();
    minimum.SetParamU32(CacheControl::ParamMinEntrySize, 1234);
    Apply(minimum, nullptr);
    EXPECT_EQ(caches.GetUpdateCache()->GetMinEntrySize(), 1234u);
    EXPECT_EQ(caches.GetWindowCache()->GetMinEntrySize(), 1234u);
    EXPECT_EQ(caches.GetScrollCache()->GetMinEntrySize(), 1234u);
    EXPECT_EQ(caches.GetTileCache()->GetMinEntrySize(), 300u);
}

TEST_F(CacheControlCommandTest, WindowStoreAndRestoreMovePixelsAndOnlyTheRestoreIsReported)
{
    auto source = Numbered(0);
    BCommand store = Command();
    store.SetParamU32(CacheControl::ParamWindowId, 0xFFFFFFF0u); // a negative identifier is one too
    SetRect(store, CRect(2, 3, 6, 5));
    store.SetParamBool(CacheControl::ParamStoreWindow, true);
    Apply(store, source);
    EXPECT_TRUE(reported.empty());
    ASSERT_NE(caches.GetWindowCache()->FindEntry(-16), nullptr);

    auto target = Numbered(0x10000);
    BCommand restore = Command();
    restore.SetParamU32(CacheControl::ParamWindowId, 0xFFFFFFF0u);
    SetRect(restore, CRect(8, 10, 12, 12));
    restore.SetParamBool(CacheControl::ParamRestoreWindow, true);
    Apply(restore, target);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 8 && x < 12 && y >= 10 && y <= 12;
            EXPECT_EQ(At(*target, x, y), inside ? (y - 7) * 256 + (x - 6) : 0x10000 + y * 256 + x) << x << "," << y;
        }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].rect, CRect(8, 10, 12, 12));
    EXPECT_FALSE(reported[0].flush);
    EXPECT_FALSE(reported[0].content);

    // Store and restore in one command: the restore reads what the store just took.
    BCommand both = Command();
    both.SetParamU32(CacheControl::ParamWindowId, 4);
    SetRect(both, CRect(0, 0, 3, 0));
    both.SetParamBool(CacheControl::ParamStoreWindow, true);
    both.SetParamBool(CacheControl::ParamRestoreWindow, true);
    Apply(both, target);
    EXPECT_EQ(reported.size(), 2u);
    EXPECT_EQ(caches.GetWindowCache()->FindEntry(4)->size, 3u * 4);
}

TEST_F(CacheControlCommandTest, WindowAndLineOperationsNeedAnIdentifierAndABitmapButTheRestStillApplies)
{
    auto bitmap = Numbered(0);
    caches.GetWindowCache()->Store(3, CRect(0, 0, 4, 3), *Numbered(0x500000));

    struct Case {
        std::optional<uint32_t> windowId;
        bool withBitmap;
    };
    const Case cases[] = {{std::nullopt, true}, {0, true}, {3, false}};
    for (const Case& c : cases) {
        reported.clear();
        BCommand command = Command();
        if (c.windowId)
            command.SetParamU32(CacheControl::ParamWindowId, *c.windowId);
        SetRect(command, CRect(0, 0, 4, 3));
        command.SetParamBool(CacheControl::ParamStoreWindow, true);
        command.SetParamBool(CacheControl::ParamRestoreWindow, true);
        command.SetParamBool(CacheControl::ParamStoreLines, true);
        SetInts(command, CacheControl::ParamRestoreLines, {0, 1});
        command.SetParamU32(CacheControl::ParamMinEntrySize, 77);
        command.SetParamU32(CacheControl::ParamVersion, 2);
        EXPECT_NE(Apply(command, c.withBitmap ? bitmap : nullptr), nullptr);
        EXPECT_TRUE(reported.empty());
        EXPECT_EQ(caches.GetWindowCache()->GetEntryCount(), 1u);
        EXPECT_EQ(caches.GetScrollCache()->GetEntryCount(), 0u);
        EXPECT_EQ(At(*bitmap, 0, 0), 0u);
        EXPECT_EQ(caches.GetLevel(), 2);
        EXPECT_EQ(caches.GetUpdateCache()->GetMinEntrySize(), 77u);
        caches.SetMinEntrySize(300);
    }
}

// Window 8 holds the whole bitmap as it is and window 9 other pixels that are never restored: no
// restore below may change a pixel, however far its rectangle reaches.
TEST_F(CacheControlCommandTest, RestoreReportsAreClippedToTheBitmapAndFarRectanglesAreRefused)
{
    auto bitmap = Numbered(0);
    caches.GetWindowCache()->Store(8, CRect(0, 0, 16, 15), *bitmap);
    caches.GetWindowCache()->Store(9, CRect(0, 0, 16, 15), *Numbered(0x10000));
    struct Case {
        int32_t windowId;
        CRect rect;
        std::optional<CRect> report;
    };
    const Case cases[] = {
        {8, CRect(0, 0, 16, 15), CRect(0, 0, 16, 15)},
        {8, CRect(-5, 10, 40, 9000), CRect(0, 10, 16, 15)},
        {8, CRect(INT32_MIN + 4, 0, 28, 3), CRect(0, 0, 16, 3)},
        {8, CRect(0, INT32_MIN, 4, INT32_MAX), CRect(0, 0, 4, 15)},
        {8, CRect(16, 0, 20, 3), std::nullopt},
        {8, CRect(4, 3, 2, 5), std::nullopt},
        {7, CRect(0, 0, 16, 15), CRect(0, 0, 16, 15)}, // unknown: nothing restored, still reported
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                        << c.rect.bottom);
        reported.clear();
        BCommand command = Command();
        command.SetParamU32(CacheControl::ParamWindowId, uint32_t(c.windowId));
        SetRect(command, c.rect);
        command.SetParamBool(CacheControl::ParamRestoreWindow, true);
        Apply(command, bitmap);
        ASSERT_EQ(reported.size(), c.report ? 1u : 0u);
        if (c.report) {
            EXPECT_EQ(reported[0].rect, *c.report);
        }
    }
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(At(*bitmap, x, y), y * 256 + x);
}

TEST_F(CacheControlCommandTest, ScrolledLinesAreStoredWithSkipFlagsAndRestoredAtTheirRows)
{
    auto source = Numbered(0);
    caches.GetScrollCache()->SetLineCounter(20);
    BCommand store = Command();
    store.SetParamU32(CacheControl::ParamWindowId, 2);
    SetRect(store, CRect(4, 1, 8, 4));
    store.SetParamBool(CacheControl::ParamStoreLines, true);
    const uint8_t skip[] = {0, 1, 0}; // row 2 skipped; row 4 has no flag and is stored
    store.SetParam(CacheControl::ParamSkipFlags, skip, sizeof skip);
    Apply(store, source);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(caches.GetScrollCache()->GetLineCounter(), 23); // rows 1, 3, 4: lines 21, 22, 23

    auto target = Numbered(0x10000);
    BCommand restore = Command();
    restore.SetParamU32(CacheControl::ParamWindowId, 2);
    SetRect(restore, CRect(0, 0, 4, 15));
    // Line 23 (row 4) to row 9, line 21 (row 1) to row 0, and a line never stored.
    const std::vector<int32_t> pairs = {9, 23, 0, 21, 5, 99};
    std::vector<uint8_t> bytes(pairs.size() * 4 + 3, 0); // the tail of less than a pair is ignored
    std::memcpy(bytes.data(), pairs.data(), pairs.size() * 4);
    restore.SetParam(CacheControl::ParamRestoreLines, bytes.data(), int32_t(bytes.size()));
    Apply(restore, target);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            uint32_t expected = 0x10000 + y * 256 + x;
            if (x < 4 && y == 9)
                expected = 4 * 256 + x + 4;
            if (x < 4 && y == 0)
                expected = 1 * 256 + x + 4;
            ASSERT_EQ(At(*target, x, y), expected) << x << "," << y;
        }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].rect, CRect(0, 0, 4, 15));
}

// The negotiation as a whole on one stream: caching starts off, the announcement turns it on and
// later updates are stored and served by key, a clear makes the key miss, and an announcement of
// version 0 turns caching off while the stored data stays.
TEST_F(CacheControlCommandTest, TheDecoderCachesUpdatesOnlyOnceThePartnerHasAnnouncedCaching)
{
    using rdshared::CScreenUpdateDecompressor;
    rdshared::CScreenUpdateDecompressor decoder;
    auto bitmap = std::make_shared<CBitmapBuffer>(80, 4, 32);
    std::memset(bitmap->GetData(), 0, size_t(bitmap->GetStride()) * 4);
    std::vector<uint8_t> row(300); // 75 pixels
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = uint8_t(i + 1);
    const auto update = [&](int32_t y, bool withPayload) {
        BCommand command(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
        command.SetParamU8(CScreenUpdateDecompressor::kParamEncoding, 2);
        const int32_t rect[] = {0, y, 74, y}; // last column and row, as the encoding takes them
        command.SetParam(CScreenUpdateDecompressor::kParamRect, rect, sizeof rect);
        if (withPayload)
            command.SetParam(CScreenUpdateDecompressor::kParamPayload, row.data(), int32_t(row.size()));
        else
            command.SetParamU32(CScreenUpdateDecompressor::kParamCachedKey,
                                rdhelper::ComputeBlockChecksum(row.data(), uint32_t(row.size())));
        decoder.DecompressScreenUpdate(command, bitmap, {}, false);
    };
    const auto rowDrawn = [&](int32_t y) {
        return std::memcmp(bitmap->GetData() + size_t(y) * bitmap->GetStride(), row.data(), row.size()) == 0;
    };
    const auto& cache = decoder.GetCacheSet().GetUpdateCache();

    update(0, true);
    EXPECT_EQ(cache->GetEntryCount(), 0u);

    BCommand announce = Command();
    announce.SetParamU32(CacheControl::ParamVersion, 2);
    const auto answer = decoder.ApplyCacheControlCommand(announce, bitmap, {});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetParamU32(CacheControl::ParamVersion).value, 2u);
    EXPECT_TRUE(decoder.GetCacheSet().IsActive());
    update(0, true);
    EXPECT_EQ(cache->GetEntryCount(), 1u);
    update(1, false);
    EXPECT_TRUE(rowDrawn(1));

    BCommand clear = Command();
    clear.SetParamBool(CacheControl::ParamClearAll, true);
    EXPECT_EQ(decoder.ApplyCacheControlCommand(clear, bitmap, {}), nullptr);
    update(2, false);
    EXPECT_FALSE(rowDrawn(2));

    update(0, true);
    announce.SetParamU32(CacheControl::ParamVersion, 0);
    decoder.ApplyCacheControlCommand(announce, bitmap, {});
    EXPECT_FALSE(decoder.GetCacheSet().IsActive());
    EXPECT_EQ(cache->GetEntryCount(), 1u);
}

// A partner can name as many windows and lines as it likes, each a single byte: what the caches
// hold stays within the item limit as well as within the granted bytes, and a clear frees it all.
TEST_F(CacheControlCommandTest, WhatAPartnerMakesTheCachesHoldIsBounded)
{
    rdtest::LogCapture log{0};
    auto bitmap = std::make_shared<CBitmapBuffer>(16, 16, 8);
    std::memset(bitmap->GetData(), 7, size_t(bitmap->GetStride()) * 16);
    caches.SetItemLimit(100);

    for (uint32_t id = 1; id <= 300; ++id) {
        BCommand window = Command();
        window.SetParamU32(CacheControl::ParamWindowId, id);
        SetRect(window, CRect(0, 0, 1, 0)); // one pixel, one byte
        window.SetParamBool(CacheControl::ParamStoreWindow, true);
        window.SetParamBool(CacheControl::ParamStoreLines, true);
        Apply(window, bitmap);
    }
    EXPECT_EQ(caches.GetItemCount(), 100u);
    EXPECT_EQ(caches.GetWindowCache()->GetItemCount() + caches.GetScrollCache()->GetItemCount(), 100u);
    EXPECT_LE(caches.GetWindowCache()->GetEntryCount() + caches.GetScrollCache()->GetEntryCount(), 100u);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "cache limit of 100 entries reached"), 1);

    // Lines of one window: a whole screen of rows per command, all refused now.
    BCommand lines = Command();
    lines.SetParamU32(CacheControl::ParamWindowId, 1000);
    SetRect(lines, CRect(0, 0, 1, 15));
    lines.SetParamBool(CacheControl::ParamStoreLines, true);
    Apply(lines, bitmap);
    EXPECT_EQ(caches.GetItemCount(), 100u);
    EXPECT_EQ(caches.GetScrollCache()->FindEntry(1000), nullptr);

    // Removing frees items: the scroll entries' lines, the window entries themselves.
    BCommand remove = Command();
    std::vector<int32_t> keys;
    for (int32_t id = 1; id <= 300; ++id)
        keys.push_back(id);
    SetInts(remove, CacheControl::ParamRemoveKeys, keys);
    remove.SetParamU32(CacheControl::ParamRemoveCacheType, 2);
    Apply(remove, bitmap);
    remove.SetParamU32(CacheControl::ParamRemoveCacheType, 1);
    Apply(remove, bitmap);
    EXPECT_EQ(caches.GetItemCount(), 0u);
    EXPECT_EQ(caches.GetUsedSize(), 0u);

    // The bytes: after the announcement the caches hold no more than the partner was granted.
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->SetValue(rdshared::UserSettingsKeys::MaxCacheSize, int32_t(40), false, rdhelper::ChangedByUser);
    rdshared::UserSettingsInstance.Set(settings);
    BCommand announce = Command();
    announce.SetParamU32(CacheControl::ParamVersion, 2);
    EXPECT_EQ(Apply(announce, bitmap)->GetParamU32(CacheControl::ParamCacheSize).value, 40u);
    Apply(lines, bitmap);
    EXPECT_EQ(caches.GetScrollCache()->FindEntry(1000)->lines.size(), 16u);
    lines.SetParamU32(CacheControl::ParamWindowId, 1001);
    Apply(lines, bitmap);
    lines.SetParamU32(CacheControl::ParamWindowId, 1002);
    Apply(lines, bitmap);
    EXPECT_EQ(caches.GetUsedSize(), 40u);
    EXPECT_EQ(caches.GetItemCount(), 40u);
}

} // namespace
} // namespace cachecontrolcommandtest
