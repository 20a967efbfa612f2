// The caches of one screen-update stream (update, scroll, window, tile and JPEG header) and the
// caching level agreed with the partner. One per screen-update decoder and one per recorder.
#pragma once

#include "screen/CTileCache.h"
#include "screen/JpegHeaderCache.h"
#include "screen/ScreenCaches.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

class CCacheSet {
public:
    static constexpr int32_t kOwnCacheVersion = 2;
    static constexpr uint32_t kReducedCacheSize = 3 * 26214400;

    // The caches together may hold at most what ComputeCacheSize(false) gives at construction.
    CCacheSet();
    CCacheSet(const CCacheSet&) = delete;
    CCacheSet& operator=(const CCacheSet&) = delete;

    // The level becomes the partner's version, at most this side's; a change is logged.
    void SetPartnerVersion(int32_t version);
    // The partner's commands decide what the caches do: their lines, and those of the commands
    // that reach them, go through this limiter (the stream's) when there is one.
    void SetLogLimiter(std::shared_ptr<rdhelper::LogRepeatLimiter> log);
    rdhelper::LogRepeatLimiter* GetLogLimiter() const { return m_log.get(); }
    bool IsActive() const { return m_level > 0; }
    int32_t GetLevel() const { return m_level; }
    // The cache size announced to the partner: a fifth of the memory budget, or less when the
    // reduced size or the user's `MaxCacheSize` is smaller.
    static uint32_t ComputeCacheSize(bool reduced);
    // What the caches together may hold from now on, normally the size granted to the partner.
    // Entries already stored stay; further stores are refused while the sum is above it.
    void SetSizeLimit(uint64_t bytes) { m_budget->limit = bytes; }
    uint64_t GetSizeLimit() const { return m_budget->limit; }
    uint64_t GetUsedSize() const { return m_budget->used; }
    // How many entries and scroll lines the caches together may hold; further ones are refused.
    void SetItemLimit(uint64_t items) { m_budget->itemLimit = items; }
    uint64_t GetItemLimit() const { return m_budget->itemLimit; }
    uint64_t GetItemCount() const { return m_budget->items; }

    void SetMinEntrySize(uint32_t bytes);
    // Empties all caches but the JPEG headers; the scroll line counter stays.
    void ClearAll();
    // Type 0 update, 1 window, 2 scroll, 3 tile cache; other types do nothing.
    void RemoveEntries(int32_t cacheType, const int32_t* keys, uint32_t count);

    const std::shared_ptr<CUpdateCache>& GetUpdateCache() const { return m_updateCache; }
    const std::shared_ptr<CScrollCache>& GetScrollCache() const { return m_scrollCache; }
    const std::shared_ptr<CWindowCache>& GetWindowCache() const { return m_windowCache; }
    const std::shared_ptr<CTileCache>& GetTileCache() const { return m_tileCache; }
    const std::shared_ptr<JpegHeaderCache>& GetJpegHeaderCache() const { return m_jpegHeaderCache; }

private:
    std::shared_ptr<CacheBudget> m_budget;
    std::shared_ptr<CUpdateCache> m_updateCache;
    std::shared_ptr<CScrollCache> m_scrollCache;
    std::shared_ptr<CWindowCache> m_windowCache;
    std::shared_ptr<CTileCache> m_tileCache;
    std::shared_ptr<JpegHeaderCache> m_jpegHeaderCache;
    std::shared_ptr<rdhelper::LogRepeatLimiter> m_log;
    int32_t m_level = 0;
};

} // namespace rdshared
