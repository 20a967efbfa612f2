#include "screen/CCacheSet.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/PlatformHelpers.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdshared {

CCacheSet::CCacheSet()
    : m_budget(std::make_shared<CacheBudget>(CacheBudget{ComputeCacheSize(false), 0})),
      m_updateCache(std::make_shared<CUpdateCache>(m_budget)), m_scrollCache(std::make_shared<CScrollCache>(m_budget)),
      m_windowCache(std::make_shared<CWindowCache>(m_budget)), m_tileCache(std::make_shared<CTileCache>(m_budget)),
      m_jpegHeaderCache(std::make_shared<JpegHeaderCache>())
{
    RD_LOG(rdhelper::LogLevel::Info, L"Resetting Cache. Cache disabled.");
    m_level = 0;
}

void CCacheSet::SetPartnerVersion(int32_t version)
{
    const int32_t level = std::min(version, kOwnCacheVersion);
    if (level == m_level)
        return;
    m_level = level;
    RD_LOG_LIMITED_IF(m_log.get(), L"Caching level", rdhelper::LogLevel::Info,
                      boost::wformat(level > 0 ? L"Caching activated, partners version is %1%, own version is %2%"
                                               : L"Caching deactivated, partners version is %1%, own version is %2%") %
                          version % kOwnCacheVersion);
}

void CCacheSet::SetLogLimiter(std::shared_ptr<rdhelper::LogRepeatLimiter> log)
{
    m_updateCache->SetLogLimiter(log);
    m_scrollCache->SetLogLimiter(log);
    m_windowCache->SetLogLimiter(log);
    m_tileCache->SetLogLimiter(log);
    m_jpegHeaderCache->SetLogLimiter(log);
    m_log = std::move(log);
}

uint32_t CCacheSet::ComputeCacheSize(bool reduced)
{
    const uint64_t budget = rdhelper::GetMemorySizeForCaches() / 5;
    uint64_t wanted = kReducedCacheSize;
    if (!reduced) {
        const auto settings = UserSettingsInstance.Get();
        wanted = uint64_t(std::max<int32_t>(
            0, settings ? settings->GetInt(UserSettingsKeys::MaxCacheSize) : int32_t(536870912)));
    }
    return uint32_t(std::min(budget, wanted));
}

void CCacheSet::SetMinEntrySize(uint32_t bytes)
{
    m_updateCache->SetMinEntrySize(bytes);
    m_windowCache->SetMinEntrySize(bytes);
    m_scrollCache->SetMinEntrySize(bytes);
}

void CCacheSet::ClearAll()
{
    m_updateCache->Clear();
    m_windowCache->Clear();
    m_scrollCache->Clear();
    m_tileCache->Clear();
}

void CCacheSet::RemoveEntries(int32_t cacheType, const int32_t* keys, uint32_t count)
{
    switch (cacheType) {
    case 0:
        m_updateCache->RemoveEntries(keys, count);
        break;
    case 1:
        m_windowCache->RemoveEntries(keys, count);
        break;
    case 2:
        m_scrollCache->RemoveEntries(keys, count);
        break;
    case 3:
        m_tileCache->RemoveEntries(keys, count);
        break;
    default:
        break;
    }
}

} // namespace rdshared
