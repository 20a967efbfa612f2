/*
 * Shares a tile's pixel rows under a key and later writes them into a tile of the same width and
 * height. StoreTile and RestoreTile meet only in the entries kept by the base class, and the rows
 * go in by shared pointer, without a copy.
 */
#include "screen/CTileCache.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"
#include "screen/CTile.h"

namespace rdshared {

bool CTileCache::StoreTile(int32_t key, const CRect& tileRect, const rdhelper::ByteArrayTuple& rows, bool log)
{
    // Null data is refused only together with a length; empty rows go on to the size check.
    if (rows.length != 0 && !rows.data) {
        if (log)
            RD_LOG_LIMITED_IF(LogLimiter(), L"CTileCache::StoreTile() no data", rdhelper::LogLevel::Error,
                              L"CTileCache::StoreTile() no data");
        return false;
    }
    if (!FitsEntry(L"CTileCache::StoreTile", key, rows.length, log))
        return false;
    CacheEntry& entry = EntryFor(key);
    Account(entry, rows.length);
    entry.rect = tileRect;
    entry.data = rows.data;
    entry.hits = 0;
    // Kept in 32 bits, so the value wraps after about 49.7 days of milliseconds.
    entry.lastUse = uint32_t(rdhelper::GetMonotonicMilliseconds());
    return true;
}

bool CTileCache::RestoreTile(int32_t key, const CTile& tile, const std::shared_ptr<CBitmapBuffer>& bitmap, bool log)
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        if (log)
            RD_LOG_LIMITED_IF(LogLimiter(), L"CTileCache::RestoreTile() crc not found", rdhelper::LogLevel::Error,
                              L"CTileCache::RestoreTile() crc not found!");
        return false;
    }
    const CacheEntry& entry = found->second;
    const CRect& rect = tile.GetRect();
    // Only sizes are compared: rows stored from (0,0,64,64) may go to (128,64,192,128), but not to
    // a tile of 64 by 32.
    if (entry.rect.right - entry.rect.left != rect.right - rect.left ||
        entry.rect.bottom - entry.rect.top != rect.bottom - rect.top) {
        if (log)
            RD_LOG_LIMITED_IF(LogLimiter(), L"CTileCache::RestoreTile() rect doesn't match", rdhelper::LogLevel::Error,
                              L"CTileCache::RestoreTile() rect doesn't match!");
        return false;
    }
    // SetTileData checks the tile against the bitmap and the bytes against the tile.
    if (!bitmap)
        return false;
    tile.SetTileData(*bitmap, rdhelper::ByteArrayTuple(entry.size, entry.data));
    return true;
}

} // namespace rdshared
