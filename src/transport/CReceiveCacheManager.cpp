#include "transport/CReceiveCacheManager.h"

#include "core/CCmdDataStream.h"
#include "core/CCommandType.h"
#include "core/Logging.h"
#include "transport/CUDPReceiveCache.h"
#include "transport/CmdSpecificBehavior.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"

#include <boost/format.hpp>

namespace rdasiolib {

namespace {

constexpr uint32_t kDataStreamMinimum = rdhelper::CCmdDataStream::HeaderOffset + rdhelper::CCmdDataStream::HeaderSize;

} // namespace

CReceiveCacheManager::Buffer CReceiveCacheManager::DeliverOrCache(const Buffer& command, bool inOrder)
{
    switch (command->GetCCmdType()) {
    case rdhelper::CMD_UDP_PROTECTEDCCOMMAND:
        break;
    case rdhelper::CMD_DATA_STREAM:
        if (const std::size_t size = command->GetConstStreamBuffer().Size(); size < kDataStreamMinimum) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CReceiveCacheManager::DeliverOrCache(): data stream packet of %1% bytes dropped") %
                       size);
            return nullptr;
        }
        break;
    default:
        return command;
    }
    return GetCache(*command)->DeliverOrCache(command, inOrder);
}

CReceiveCacheManager::CacheKey CReceiveCacheManager::MakeCacheKey(const IUdpCmdBuffer& command, uint32_t key)
{
    return {command.GetCCmdType() == rdhelper::CMD_UDP_PROTECTEDCCOMMAND ? 0 : 1, static_cast<int32_t>(key)};
}

std::shared_ptr<CUDPReceiveCache> CReceiveCacheManager::GetCache(const IUdpCmdBuffer& command)
{
    const CacheKey key = MakeCacheKey(command, GetReceiveCacheKey(command));
    if (const auto found = m_Caches.find(key); found != m_Caches.end())
        return found->second;
    ReceiveCacheEntry made = CreateReceiveCache(command, std::weak_ptr<CReceiveCacheManager>(shared_from_this()));
    return m_Caches.emplace(MakeCacheKey(command, made.key), std::move(made.cache)).first->second;
}

std::shared_ptr<CUDPReceiveCache> CReceiveCacheManager::GetDeliverableCache() const
{
    for (const auto& [key, cache] : m_Caches)
        if (cache->HasDeliverable())
            return cache;
    return nullptr;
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
