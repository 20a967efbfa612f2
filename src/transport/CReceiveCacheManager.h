// The receive caches of one UDP connection's packet-loss control, by ordering key, made on first
// use. It knows which caches wait with stored commands and at which class, so that a waiting
// cache of a higher class holds back delivery from the others, and it finds the next cache that
// can deliver. Caches and their map are used on the connection's strand; the waiting list has a
// lock of its own, since caches reach it through weak pointers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace rdasiolib {

class CUDPReceiveCache;
class IUdpCmdBuffer;

class CReceiveCacheManager : public std::enable_shared_from_this<CReceiveCacheManager> {
public:
    using Buffer = std::shared_ptr<IUdpCmdBuffer>;

    // The way in for a received sequenced command: the command to hand on now, or none when it
    // waits or was dropped. Only data-stream and protected commands carry a number of their own;
    // every other command goes straight through, and a data-stream packet too short for its
    // header is logged and dropped here, before any cache sees it.
    Buffer DeliverOrCache(const Buffer& command, bool inOrder);

    // The cache of the command's key, made for this command when there is none. Throws
    // std::bad_weak_ptr when the manager is not held by a shared pointer, and
    // rdhelper::CCmdDataStreamException for a data-stream packet too short for its header.
    std::shared_ptr<CUDPReceiveCache> GetCache(const IUdpCmdBuffer& command);
    // The first cache, in key order, that can deliver now; none when no cache can.
    std::shared_ptr<CUDPReceiveCache> GetDeliverableCache() const;

    void RegisterWaiting(const std::weak_ptr<CUDPReceiveCache>& cache, int level);
    void UnregisterWaiting(const std::weak_ptr<CUDPReceiveCache>& cache, int level);
    // The highest class of a waiting cache, 0 when none waits.
    int GetHighestWaitingLevel() const;

private:
    using WaitingSet = std::set<std::weak_ptr<CUDPReceiveCache>, std::owner_less<std::weak_ptr<CUDPReceiveCache>>>;

    void UpdateHighestWaitingLevel();

    // The protected commands' cache first, then the data streams' by signed key. A data stream
    // whose number equals the protected key has a cache of its own: sharing one would hand each
    // kind to the other's behaviour.
    using CacheKey = std::pair<int, int32_t>;
    static CacheKey MakeCacheKey(const IUdpCmdBuffer& command, uint32_t key);
    std::map<CacheKey, std::shared_ptr<CUDPReceiveCache>> m_Caches;
    std::map<int, WaitingSet> m_Waiting;
    mutable std::mutex m_WaitingLock;
    int m_HighestWaitingLevel = 0;
};

} // namespace rdasiolib
