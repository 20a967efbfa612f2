#include "transport/CReceiveCacheManager.h"

#include "core/CCmdDataStream.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "transport/CUDPReceiveCache.h"
#include "transport/CmdSpecificBehavior.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdasiolib {

namespace {

constexpr uint32_t kDataStreamMinimum = rdhelper::CCmdDataStream::HeaderOffset + rdhelper::CCmdDataStream::HeaderSize;

} // namespace

CReceiveCacheManager::CReceiveCacheManager(std::shared_ptr<rdhelper::LogRepeatLimiter> limiter)
    : m_LogLimiter(std::move(limiter))
{
}

CReceiveCacheManager::~CReceiveCacheManager() = default;

CReceiveCacheManager::Buffer CReceiveCacheManager::DeliverOrCache(const Buffer& command, bool inOrder)
{
    if (m_OverLimit)
        return nullptr;
    switch (command->GetCCmdType()) {
    case rdhelper::CMD_UDP_PROTECTEDCCOMMAND:
        break;
    case rdhelper::CMD_DATA_STREAM:
        if (const std::size_t size = command->GetConstStreamBuffer().Size(); size < kDataStreamMinimum) {
            RD_LOG_LIMITED_IF(m_LogLimiter.get(), L"DeliverOrCache short data stream", rdhelper::LogLevel::Error,
                              boost::wformat(L"CReceiveCacheManager::DeliverOrCache(): data stream packet of %1% bytes "
                                             L"dropped") %
                                  size);
            return nullptr;
        }
        break;
    default:
        return command;
    }
    return GetCache(*command)->DeliverOrCache(command, inOrder);
}

CReceiveCacheManager::CacheKey CReceiveCacheManager::MakeCacheKey(const IUdpCmdBuffer& command, int32_t key)
{
    return {command.GetCCmdType() == rdhelper::CMD_UDP_PROTECTEDCCOMMAND ? 0 : 1, key};
}

std::shared_ptr<CUDPReceiveCache> CReceiveCacheManager::GetCache(const IUdpCmdBuffer& command)
{
    const CacheKey key = MakeCacheKey(command, GetReceiveCacheKey(command));
    if (const auto found = m_Caches.find(key); found != m_Caches.end())
        return found->second;
    // Throws std::bad_weak_ptr unless shared.
    const std::shared_ptr<CReceiveCacheManager> self = shared_from_this();
    ReceiveCacheEntry made = MakeReceiveCache(command, std::weak_ptr<CReceiveCacheManager>(self));
    if (m_Caches.size() >= kMaxCaches)
        DropEmptyCaches();
    m_KeyOf.emplace(made.cache.get(), key);
    return m_Caches.emplace(key, std::move(made.cache)).first->second;
}

void CReceiveCacheManager::DropEmptyCaches()
{
    // An empty cache is in neither index and waits for nothing; a stream that goes on starts a
    // new one, as a stream under way does.
    for (auto cache = m_Caches.begin(); cache != m_Caches.end();) {
        if (cache->second->IsEmpty()) {
            m_KeyOf.erase(cache->second.get());
            cache = m_Caches.erase(cache);
        } else {
            ++cache;
        }
    }
}

std::shared_ptr<CUDPReceiveCache> CReceiveCacheManager::GetDeliverableCache() const
{
    if (m_OverLimit || m_Ready.empty())
        return nullptr;
    // Only the first can deliver when any can: what holds it back is a waiting cache of a higher
    // class, and the higher class sorts first, so it holds back every later cache as well.
    const auto found = m_Caches.find(*m_Ready.begin());
    if (found == m_Caches.end() || !found->second->HasDeliverable())
        return nullptr;
    return found->second;
}

void CReceiveCacheManager::StartCachesUpTo(UdpPacketNumber acknowledged)
{
    if (acknowledged.none)
        return;
    while (!m_OverLimit && !m_WaitingToStart.empty() &&
           !SequenceBefore(acknowledged.number, m_WaitingToStart.begin()->first)) {
        const CacheKey key = m_WaitingToStart.begin()->second;
        m_WaitingToStart.erase(m_WaitingToStart.begin());
        if (const auto found = m_Caches.find(key); found != m_Caches.end())
            found->second->StartAtFirstStored();
    }
}

void CReceiveCacheManager::SetReady(const CUDPReceiveCache& cache, bool ready)
{
    const auto key = m_KeyOf.find(&cache);
    if (key == m_KeyOf.end())
        return;
    if (ready)
        m_Ready.insert(key->second);
    else
        m_Ready.erase(key->second);
}

void CReceiveCacheManager::SetWaitingToStart(const CUDPReceiveCache& cache, std::optional<uint32_t> before,
                                             std::optional<uint32_t> now)
{
    const auto key = m_KeyOf.find(&cache);
    if (key == m_KeyOf.end())
        return;
    if (before)
        m_WaitingToStart.erase({*before, key->second});
    if (now)
        m_WaitingToStart.insert({*now, key->second});
}

bool CReceiveCacheManager::Reserve(uint64_t bytes)
{
    if (m_OverLimit)
        return false;
    if (m_CachedBytes + bytes <= kMaxCachedBytes) {
        m_CachedBytes += bytes;
        return true;
    }
    m_OverLimit = true;
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CReceiveCacheManager::Reserve(): the receive caches would hold %1% bytes, more than %2%; "
                          L"the connection is closed") %
               (m_CachedBytes + bytes) % kMaxCachedBytes);
    if (const std::function<void()> handler = m_LimitExceeded)
        handler();
    return false;
}

void CReceiveCacheManager::Release(uint64_t bytes)
{
    m_CachedBytes -= std::min(bytes, m_CachedBytes);
}

void CReceiveCacheManager::RegisterWaiting(const std::weak_ptr<CUDPReceiveCache>& cache, int level)
{
    std::lock_guard held(m_WaitingLock);
    m_Waiting[level].insert(cache);
    UpdateHighestWaitingLevel();
}

void CReceiveCacheManager::UnregisterWaiting(const std::weak_ptr<CUDPReceiveCache>& cache, int level)
{
    std::lock_guard held(m_WaitingLock);
    if (const auto found = m_Waiting.find(level); found != m_Waiting.end()) {
        found->second.erase(cache);
        if (found->second.empty())
            m_Waiting.erase(found);
    }
    UpdateHighestWaitingLevel();
}

int CReceiveCacheManager::GetHighestWaitingLevel() const
{
    std::lock_guard held(m_WaitingLock);
    return m_HighestWaitingLevel;
}

void CReceiveCacheManager::UpdateHighestWaitingLevel()
{
    m_HighestWaitingLevel = m_Waiting.empty() ? 0 : m_Waiting.rbegin()->first;
}

} // namespace rdasiolib
