// The caches that the partner sending the screen fills and empties by command: whole update
// payloads, window rectangles and the rows of scrolled windows. They never choose on their own
// what to keep; what they may hold in all is bounded by the budget of their cache set.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"

#include <cstdint>
#include <map>
#include <memory>

namespace rdhelper {
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

// What the caches of one set may hold together: bytes, and items (entries and scroll lines), since
// each item costs bookkeeping beside its bytes and a partner can make its bytes as few as one.
struct CacheBudget {
    // Far more than the granted bytes hold in screen rows or payloads worth caching.
    static constexpr uint64_t kDefaultItemLimit = 1u << 20;

    uint64_t limit = 0;
    uint64_t used = 0;
    uint64_t itemLimit = kDefaultItemLimit;
    uint64_t items = 0;
};

struct ScrollLine {
    std::shared_ptr<uint8_t[]> data;
    uint32_t length = 0;
};

struct CacheEntry {
    uint32_t lastUse = 0;
    uint32_t hits = 0;
    std::shared_ptr<uint8_t[]> data;
    uint32_t size = 0;
    CRect rect;
    std::map<int32_t, ScrollLine> lines;
};

class CBaseCache {
public:
    static constexpr uint32_t kDefaultMinEntrySize = 300;

    // Without a budget the cache has one of its own as large as the most a cache set grants; a
    // cache set hands in the one its caches share.
    explicit CBaseCache(std::shared_ptr<CacheBudget> budget = nullptr);
    virtual ~CBaseCache();
    CBaseCache(const CBaseCache&) = delete;
    CBaseCache& operator=(const CBaseCache&) = delete;

    void Clear();
    // Absent keys change nothing.
    void RemoveEntries(const int32_t* keys, uint32_t count);
    // The partner decides what is stored and restored, command by command: the lines of refusals
    // go through this limiter (the stream's) when there is one.
    void SetLogLimiter(std::shared_ptr<rdhelper::LogRepeatLimiter> log) { m_log = std::move(log); }
    void SetMinEntrySize(uint32_t bytes) { m_minEntrySize = bytes; }
    uint32_t GetMinEntrySize() const { return m_minEntrySize; }
    uint32_t GetTotalSize() const { return m_totalSize; }
    size_t GetEntryCount() const { return m_entries.size(); }
    // Entries, and for the scroll cache the lines of its entries, counted against the item limit.
    uint64_t GetItemCount() const { return m_items; }
    const CacheEntry* FindEntry(int32_t key) const;

protected:
    // Whether an entry now counted with oldSize bytes may count newSize instead; logged when not
    // and `log` is set.
    bool Fits(const wchar_t* what, uint32_t oldSize, uint32_t newSize, bool log = true) const;
    // Whether one more item may be held; logged when not and `log` is set.
    bool FitsItem(const wchar_t* what, bool log = true) const;
    // Whether the entry of key may hold newSize bytes: a new key also takes an item.
    bool FitsEntry(const wchar_t* what, int32_t key, uint32_t newSize, bool log = true) const;
    // The entry of key, created and counted as an item when absent.
    CacheEntry& EntryFor(int32_t key);
    // Counts the entry with newSize bytes from now on, in the cache and in the budget.
    void Account(CacheEntry& entry, uint32_t newSize);
    void CountItems(int64_t delta);
    rdhelper::LogRepeatLimiter* LogLimiter() const { return m_log.get(); }

    std::map<int32_t, CacheEntry> m_entries;

private:
    std::shared_ptr<CacheBudget> m_budget;
    uint32_t m_totalSize = 0;
    uint64_t m_items = 0;
    uint32_t m_minEntrySize = kDefaultMinEntrySize;
    std::shared_ptr<rdhelper::LogRepeatLimiter> m_log;
};

class CUpdateCache : public CBaseCache {
public:
    using CBaseCache::CBaseCache;

    // Keeps the payload shared under its CRC-32C, replacing an entry of the same key; the key.
    int32_t Store(const std::shared_ptr<uint8_t[]>& payload, uint32_t length);
    // False for an unknown key; otherwise counts the hit and gives the payload.
    bool Lookup(int32_t key, std::shared_ptr<uint8_t[]>& data, uint32_t& size);
};

// Window rectangles cover the rows top to bottom both included and the columns left to right - 1.
// Rectangles that do not lie inside the bitmap are logged and dropped.
class CWindowCache : public CBaseCache {
public:
    using CBaseCache::CBaseCache;

    void Store(int32_t windowId, const CRect& rect, const CBitmapBuffer& bitmap);
    // Writes the stored rows back at rect's top left, as much as both rectangles cover.
    void Restore(int32_t windowId, const CRect& rect, CBitmapBuffer& bitmap);
};

class CScrollCache : public CBaseCache {
public:
    using CBaseCache::CBaseCache;

    // Per restore command and kind of failure, the lines logged one by one.
    static constexpr uint32_t kMaxLoggedRestoreFailures = 8;

    // Stores each row of rect whose skip flag (index row - top) is 0 or missing under the next
    // line key. A rectangle of another width than the window's last one drops its earlier lines.
    void StoreLines(int32_t windowId, const CRect& rect, const CBitmapBuffer& bitmap, const uint8_t* skipFlags,
                    uint32_t flagCount);
    // pairs: little-endian (i32 row, i32 line key) pairs; each line goes to its row at rect.left.
    void RestoreLines(int32_t windowId, const CRect& rect, CBitmapBuffer& bitmap, const uint8_t* pairs,
                      uint32_t length);
    void SetLineCounter(int32_t value) { m_lineCounter = value; }
    int32_t GetLineCounter() const { return m_lineCounter; }

private:
    int32_t m_lineCounter = 0;
};

} // namespace rdshared
