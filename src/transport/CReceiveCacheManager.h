// The receive caches of one UDP connection's packet-loss control, by ordering key, made on first
// use. It knows which caches wait with stored commands and at which class, so that a waiting
// cache of a higher class holds back delivery from the others, and which caches have their next
// command stored, so that finding the next cache to deliver costs the same for any number of
// caches. Caches and their map are used on the connection's strand; the waiting list has a lock
// of its own, since caches reach it through weak pointers.
#pragma once

#include "transport/UdpPacketNumber.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdasiolib {

class CUDPReceiveCache;
class IUdpCmdBuffer;

class CReceiveCacheManager : public std::enable_shared_from_this<CReceiveCacheManager> {
public:
    using Buffer = std::shared_ptr<IUdpCmdBuffer>;

    // What the caches of one connection may hold together. Each stored command is counted with
    // its content and a share for its entry, each cache that holds anything with a share of its
    // own, so that many small commands or many waiting streams reach the limit too.
    static constexpr uint64_t kMaxCachedBytes = 8 * 1024 * 1024;
    static constexpr uint32_t kEntryCost = 64;
    static constexpr uint32_t kCacheCost = 256;
    // Empty caches cost nothing against the limit; when this many caches exist, the empty ones
    // go, so that a partner naming ever new streams cannot grow the map without end.
    static constexpr std::size_t kMaxCaches = kMaxCachedBytes / kCacheCost;

    // The limiter takes the lines a partner can make the caches repeat; none logs them all.
    explicit CReceiveCacheManager(std::shared_ptr<rdhelper::LogRepeatLimiter> limiter = {});
    ~CReceiveCacheManager();
    const std::shared_ptr<rdhelper::LogRepeatLimiter>& GetLogLimiter() const { return m_LogLimiter; }

    // The way in for a received sequenced command: the command to hand on now, or none when it
    // waits or was dropped. Only data-stream and protected commands carry a number of their own;
    // every other command goes straight through, and a data-stream packet too short for its
    // header is logged and dropped here, before any cache sees it. Once the limit has been
    // passed every command is dropped.
    Buffer DeliverOrCache(const Buffer& command, bool inOrder);

    // The cache of the command's key, made for this command when there is none. Throws
    // std::bad_weak_ptr when the manager is not held by a shared pointer, and
    // rdhelper::CCmdDataStreamException for a data-stream packet too short for its header.
    std::shared_ptr<CUDPReceiveCache> GetCache(const IUdpCmdBuffer& command);
    // The first cache, in key order, that can deliver now; none when no cache can, or once the
    // limit has been passed.
    std::shared_ptr<CUDPReceiveCache> GetDeliverableCache() const;
    // Everything up to `acknowledged` has arrived: a cache that has delivered nothing and holds
    // a command of such a packet starts at its lowest stored command, since nothing of its own
    // can come before that any more.
    void StartCachesUpTo(UdpPacketNumber acknowledged);
    std::size_t GetCacheCount() const { return m_Caches.size(); }

    // Called once, when the caches would pass kMaxCachedBytes: the owner closes the connection.
    void SetLimitExceededHandler(std::function<void()> handler) { m_LimitExceeded = std::move(handler); }
    // The caches count what they store in and out. False, and nothing counted, once the
    // limit has been passed or when these bytes would pass it.
    bool Reserve(uint64_t bytes);
    void Release(uint64_t bytes);
    bool IsOverLimit() const { return m_OverLimit; }
    uint64_t GetCachedBytes() const { return m_CachedBytes; }

    void RegisterWaiting(const std::weak_ptr<CUDPReceiveCache>& cache, int level);
    void UnregisterWaiting(const std::weak_ptr<CUDPReceiveCache>& cache, int level);
    // The highest class of a waiting cache, 0 when none waits.
    int GetHighestWaitingLevel() const;

    // From the caches, as their state changes: whether the cache's next command is stored, and
    // the packet number of its lowest stored command while it has delivered nothing.
    void SetReady(const CUDPReceiveCache& cache, bool ready);
    void SetWaitingToStart(const CUDPReceiveCache& cache, std::optional<uint32_t> before, std::optional<uint32_t> now);

private:
    using WaitingSet = std::set<std::weak_ptr<CUDPReceiveCache>, std::owner_less<std::weak_ptr<CUDPReceiveCache>>>;

    void UpdateHighestWaitingLevel();
    void DropEmptyCaches();

    // The protected commands' cache first, then the data streams' by signed key. A data stream
    // whose number equals the protected key has a cache of its own: sharing one would hand each
    // kind to the other's behaviour.
    using CacheKey = std::pair<int, int32_t>;
    static CacheKey MakeCacheKey(const IUdpCmdBuffer& command, int32_t key);
    // By packet number in serial order; all lie within the gap window ahead of the acknowledged.
    struct StartLess {
        bool operator()(const std::pair<uint32_t, CacheKey>& a, const std::pair<uint32_t, CacheKey>& b) const
        {
            return a.first != b.first ? SequenceBefore(a.first, b.first) : a.second < b.second;
        }
    };
    std::shared_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
    std::map<CacheKey, std::shared_ptr<CUDPReceiveCache>> m_Caches;
    std::map<const CUDPReceiveCache*, CacheKey> m_KeyOf;
    // The caches whose next command is stored, in delivery order.
    std::set<CacheKey> m_Ready;
    std::set<std::pair<uint32_t, CacheKey>, StartLess> m_WaitingToStart;
    std::map<int, WaitingSet> m_Waiting;
    mutable std::mutex m_WaitingLock;
    int m_HighestWaitingLevel = 0;
    // Used on the connection's strand, as the caches are.
    uint64_t m_CachedBytes = 0;
    bool m_OverLimit = false;
    std::function<void()> m_LimitExceeded;
};

} // namespace rdasiolib
