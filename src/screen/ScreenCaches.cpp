#include "screen/ScreenCaches.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"
#include "crypto/BlockChecksum.h"
#include "ipc/PlatformHelpers.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace rdshared {

namespace {

uint32_t Now()
{
    return uint32_t(rdhelper::GetMonotonicMilliseconds());
}

// Bytes of one row of rect (columns left to right - 1, Width × bitsPerPixel / 8 bytes) when rect's
// rows top to bottom (both included) lie inside the bitmap; 0 otherwise.
uint32_t RowBytesInside(const CRect& rect, const CBitmapBuffer& bitmap)
{
    const uint32_t bits = bitmap.GetBitsPerPixel();
    if (!bitmap.GetData() || (bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) || rect.left < 0 ||
        rect.top < 0 || rect.left >= rect.right || rect.top > rect.bottom || uint32_t(rect.right) > bitmap.GetWidth() ||
        uint32_t(rect.bottom) >= bitmap.GetHeight() ||
        (uint64_t(uint32_t(rect.right)) * bits + 7) / 8 > bitmap.GetStride())
        return 0;
    return uint32_t(uint64_t(uint32_t(rect.right - rect.left)) * bits / 8);
}

void LogOutside(rdhelper::LogRepeatLimiter* limiter, const wchar_t* what, const CRect& rect)
{
    RD_LOG_LIMITED_IF(limiter, std::wstring(what) + L" outside", rdhelper::LogLevel::Error,
                      boost::wformat(L"%1%: rectangle (%2%, %3%, %4%, %5%) outside the bitmap, dropped") % what %
                          rect.left % rect.top % rect.right % rect.bottom);
}

uint8_t* PixelAt(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    return bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * bitmap.GetBitsPerPixel() / 8;
}

int32_t ReadInt32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

} // namespace

CBaseCache::CBaseCache(std::shared_ptr<CacheBudget> budget) : m_budget(std::move(budget))
{
    if (!m_budget)
        m_budget = std::make_shared<CacheBudget>(CacheBudget{rdhelper::GetMemorySizeForCaches() / 5, 0});
}

CBaseCache::~CBaseCache()
{
    m_budget->used -= m_totalSize;
    m_budget->items -= m_items;
}

void CBaseCache::Clear()
{
    m_budget->used -= m_totalSize;
    m_totalSize = 0;
    CountItems(-int64_t(m_items));
    m_entries.clear();
}

void CBaseCache::RemoveEntries(const int32_t* keys, uint32_t count)
{
    for (uint32_t i = 0; keys && i < count; ++i) {
        const auto found = m_entries.find(keys[i]);
        if (found == m_entries.end())
            continue;
        Account(found->second, 0);
        // A scroll entry is held only while it has lines, and counts as those.
        CountItems(-int64_t(std::max<size_t>(1, found->second.lines.size())));
        m_entries.erase(found);
    }
}

const CacheEntry* CBaseCache::FindEntry(int32_t key) const
{
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

bool CBaseCache::Fits(const wchar_t* what, uint32_t oldSize, uint32_t newSize, bool log) const
{
    if (m_budget->used - oldSize + newSize <= m_budget->limit)
        return true;
    if (log)
        RD_LOG_LIMITED_IF(m_log.get(), std::wstring(what) + L" bytes", rdhelper::LogLevel::Error,
                          boost::wformat(L"%1%: cache limit of %2% bytes reached, %3% bytes not stored") % what %
                              m_budget->limit % newSize);
    return false;
}

bool CBaseCache::FitsItem(const wchar_t* what, bool log) const
{
    if (m_budget->items < m_budget->itemLimit)
        return true;
    if (log)
        RD_LOG_LIMITED_IF(m_log.get(), std::wstring(what) + L" entries", rdhelper::LogLevel::Error,
                          boost::wformat(L"%1%: cache limit of %2% entries reached, not stored") % what %
                              m_budget->itemLimit);
    return false;
}

bool CBaseCache::FitsEntry(const wchar_t* what, int32_t key, uint32_t newSize, bool log) const
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return FitsItem(what, log) && Fits(what, 0, newSize, log);
    return Fits(what, found->second.size, newSize, log);
}

CacheEntry& CBaseCache::EntryFor(int32_t key)
{
    const auto [at, created] = m_entries.try_emplace(key);
    if (created)
        CountItems(1);
    return at->second;
}

void CBaseCache::CountItems(int64_t delta)
{
    m_items = uint64_t(int64_t(m_items) + delta);
    m_budget->items = uint64_t(int64_t(m_budget->items) + delta);
}

void CBaseCache::Account(CacheEntry& entry, uint32_t newSize)
{
    m_totalSize = m_totalSize - entry.size + newSize;
    m_budget->used = m_budget->used - entry.size + newSize;
    entry.size = newSize;
}

int32_t CUpdateCache::Store(const std::shared_ptr<uint8_t[]>& payload, uint32_t length)
{
    const int32_t key = int32_t(rdhelper::ComputeBlockChecksum(payload.get(), length));
    if (!FitsEntry(L"CUpdateCache::Store", key, length))
        return key;
    CacheEntry& entry = EntryFor(key);
    Account(entry, length);
    entry.lastUse = Now();
    entry.data = payload;
    return key;
}

bool CUpdateCache::Lookup(int32_t key, std::shared_ptr<uint8_t[]>& data, uint32_t& size)
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return false;
    found->second.lastUse = Now();
    ++found->second.hits;
    data = found->second.data;
    size = found->second.size;
    return true;
}

void CWindowCache::Store(int32_t windowId, const CRect& rect, const CBitmapBuffer& bitmap)
{
    const uint32_t rowBytes = RowBytesInside(rect, bitmap);
    if (rowBytes == 0) {
        LogOutside(LogLimiter(), L"CWindowCache::Store", rect);
        return;
    }
    const uint32_t rows = uint32_t(rect.bottom - rect.top) + 1;
    const uint64_t size = uint64_t(rowBytes) * rows;
    if (size > UINT32_MAX || !FitsEntry(L"CWindowCache::Store", windowId, uint32_t(size)))
        return;
    std::shared_ptr<uint8_t[]> data(new uint8_t[size]);
    const uint8_t* from = PixelAt(bitmap, rect.left, rect.top);
    for (uint32_t y = 0; y < rows; ++y, from += bitmap.GetStride())
        std::memcpy(data.get() + size_t(y) * rowBytes, from, rowBytes);
    CacheEntry& entry = EntryFor(windowId);
    Account(entry, uint32_t(size));
    entry.data = std::move(data);
    entry.lastUse = Now();
    entry.rect = rect;
    ++entry.hits;
}

void CWindowCache::Restore(int32_t windowId, const CRect& rect, CBitmapBuffer& bitmap)
{
    const auto found = m_entries.find(windowId);
    if (found == m_entries.end())
        return;
    CacheEntry& entry = found->second;
    const CRect& stored = entry.rect;
    const uint32_t storedRows = uint32_t(stored.bottom - stored.top) + 1;
    const uint32_t storedRowBytes = entry.size / storedRows;
    // The partner's rectangle may span more than an i32 holds; within both, the target fits one.
    const int64_t width = std::min(int64_t(rect.right) - rect.left, int64_t(stored.right) - stored.left);
    const int64_t height = std::min(int64_t(rect.bottom) - rect.top, int64_t(stored.bottom) - stored.top);
    if (width <= 0 || height < 0) {
        LogOutside(LogLimiter(), L"CWindowCache::Restore", rect);
        return;
    }
    const CRect target(rect.left, rect.top, int32_t(rect.left + width), int32_t(rect.top + height));
    const uint32_t rowBytes = std::min(RowBytesInside(target, bitmap), storedRowBytes);
    if (rowBytes == 0) {
        LogOutside(LogLimiter(), L"CWindowCache::Restore", rect);
        return;
    }
    uint8_t* to = PixelAt(bitmap, target.left, target.top);
    for (int32_t y = 0; y <= target.bottom - target.top; ++y, to += bitmap.GetStride())
        std::memcpy(to, entry.data.get() + size_t(y) * storedRowBytes, rowBytes);
    entry.lastUse = Now();
    ++entry.hits;
}

void CScrollCache::StoreLines(int32_t windowId, const CRect& rect, const CBitmapBuffer& bitmap,
                              const uint8_t* skipFlags, uint32_t flagCount)
{
    const uint32_t rowBytes = RowBytesInside(rect, bitmap);
    if (rowBytes == 0) {
        LogOutside(LogLimiter(), L"CScrollCache::StoreLines", rect);
        return;
    }
    CacheEntry& entry = m_entries[windowId];
    entry.lastUse = Now();
    ++entry.hits;
    // A full cache refuses every row of the rectangle alike: one log line says so.
    bool refusalLogged = false;
    if (rect.right - rect.left != entry.rect.right - entry.rect.left) {
        Account(entry, 0);
        CountItems(-int64_t(entry.lines.size()));
        entry.lines.clear();
        entry.rect = rect;
    }
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        const uint32_t flag = uint32_t(y - rect.top);
        if (skipFlags && flag < flagCount && skipFlags[flag] != 0)
            continue;
        m_lineCounter = int32_t(uint32_t(m_lineCounter) + 1);
        if (m_lineCounter == 0)
            continue;
        const auto old = entry.lines.find(m_lineCounter);
        const uint32_t oldLength = old == entry.lines.end() ? 0 : old->second.length;
        if (!Fits(L"CScrollCache::StoreLines", entry.size, entry.size - oldLength + rowBytes, !refusalLogged) ||
            (old == entry.lines.end() && !FitsItem(L"CScrollCache::StoreLines", !refusalLogged))) {
            refusalLogged = true;
            continue;
        }
        if (old == entry.lines.end())
            CountItems(1);
        ScrollLine line{std::shared_ptr<uint8_t[]>(new uint8_t[rowBytes]), rowBytes};
        std::memcpy(line.data.get(), PixelAt(bitmap, rect.left, y), rowBytes);
        entry.lines[m_lineCounter] = std::move(line);
        Account(entry, entry.size - oldLength + rowBytes);
    }
    // A window without lines has nothing to keep: its entry would hold map space outside the budget.
    if (entry.lines.empty())
        m_entries.erase(windowId);
}

void CScrollCache::RestoreLines(int32_t windowId, const CRect& rect, CBitmapBuffer& bitmap, const uint8_t* pairs,
                                uint32_t length)
{
    const uint32_t count = pairs ? length / 8 : 0;
    if (count == 0)
        return;
    // An unknown window has nothing to restore and gets no entry.
    const auto window = m_entries.find(windowId);
    if (window == m_entries.end() || window->second.lines.empty())
        return;
    CacheEntry& entry = window->second;
    uint32_t missing = 0;
    uint32_t outside = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t y = ReadInt32(pairs + 8 * i);
        const int32_t key = ReadInt32(pairs + 8 * i + 4);
        const auto found = entry.lines.find(key);
        if (found == entry.lines.end()) {
            if (++missing <= kMaxLoggedRestoreFailures)
                RD_LOG_LIMITED_IF(LogLimiter(), L"not found scrolled line", rdhelper::LogLevel::Error,
                                  boost::wformat(L"not found scrolled line %1% (ypos=%2%)") % key % y);
            continue;
        }
        const CRect row(rect.left, y, rect.right, y);
        const uint32_t rowBytes = std::min(RowBytesInside(row, bitmap), found->second.length);
        if (rowBytes == 0) {
            if (++outside <= kMaxLoggedRestoreFailures)
                LogOutside(LogLimiter(), L"CScrollCache::RestoreLines", row);
            continue;
        }
        std::memcpy(PixelAt(bitmap, rect.left, y), found->second.data.get(), rowBytes);
    }
    // The pairs of one command are as many as its payload holds: the rest of the failures in one line.
    if (missing > kMaxLoggedRestoreFailures || outside > kMaxLoggedRestoreFailures)
        RD_LOG_LIMITED_IF(LogLimiter(), L"CScrollCache::RestoreLines failures", rdhelper::LogLevel::Error,
                          boost::wformat(L"CScrollCache::RestoreLines: %1% scrolled lines not found and %2% outside the "
                                         L"bitmap, only the first %3% of each logged") %
                              missing % outside % kMaxLoggedRestoreFailures);
}

} // namespace rdshared
