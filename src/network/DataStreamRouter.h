// One registered stream of a meeting: its properties, its subscribers (one CSubscriber per
// participant), its owner and, for a cached stream, the writer of its cache. Each data-stream
// packet is wrapped once into a prioritised command that every caught-up subscriber's queue
// shares, and appended to the cache. In a pseudo-routed meeting an uncached stream keeps, bounded,
// what went to nobody until its first subscriber takes it. The meeting control keeps one per stream.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "session/DataStream.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class CMeetingControl;
class CParticipantRouter;
class CSubscriber;
class IStreamWriter;

class DataStreamRouter {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;

    // The data-stream header at the start of a packet's payload.
    static constexpr uint32_t kHeaderFlagsOffset = 2;
    static constexpr uint32_t kHeaderPacketNumberOffset = 4;
    // Bits of the header's flags byte.
    static constexpr uint8_t kFlagLastPacket = 2;
    static constexpr uint8_t kFlagStreamStart = 4;
    // A cache record is the payload behind a header of this size; the cached byte count adds both.
    static constexpr uint32_t kCacheRecordOverhead = 5;
    // A record's length field has 16 bits: a longer packet cannot be kept, and the cache ends as
    // when the store is full.
    static constexpr uint32_t kMaxCachedPacketBytes = 0xFFFF;
    // What an uncached stream of a pseudo-routed meeting keeps for its first subscriber: the
    // owner's partner may join or subscribe after the owner's first packets.
    static constexpr std::size_t kMaxKeptPackets = 64;
    static constexpr std::size_t kMaxKeptBytes = 256 * 1024;

    DataStreamRouter(std::weak_ptr<CMeetingControl> meetingControl, const std::shared_ptr<CParticipantRouter>& owner);
    ~DataStreamRouter();
    DataStreamRouter(const DataStreamRouter&) = delete;
    DataStreamRouter& operator=(const DataStreamRouter&) = delete;

    // `header` points at the packet's data-stream header inside its payload, which the meeting
    // control has checked to hold at least the version-1 header. Completes the handlers, posted,
    // or hands them on inside the prioritised command, which completes them once every queue that
    // took it has let it go.
    void HandleDataStreamPacket(const rdhelper::CCommand& packet, const uint8_t* header, Handler first,
                                Handler second);

    // At most one subscriber per participant: false, keeping the first, for a second one.
    bool AddSubscriber(const std::shared_ptr<CSubscriber>& subscriber);
    // The stream's first subscriber takes the packets kept for it, in order; from then on none
    // are kept. The caller holds the lock from the subscription on, so no live packet comes first.
    void HandOverKeptPackets(const std::shared_ptr<CParticipantRouter>& subscriber);
    // The removed subscriber's replay, if it was replaying, ends.
    bool RemoveSubscriber(const rdhelper::ParticipantIdentifier& id);
    std::shared_ptr<CSubscriber> GetSubscriber(const rdhelper::ParticipantIdentifier& id) const;
    std::vector<std::shared_ptr<CSubscriber>> GetSubscribers() const;
    std::vector<rdhelper::ParticipantIdentifier> GetSubscriberIds() const;
    std::size_t GetSubscriberCount() const;
    bool HasSubscriber(const rdhelper::ParticipantIdentifier& id) const;
    // Straight to each subscriber (or the owner), outside the queues; no lock is held while sending.
    void SendToSubscribers(const rdhelper::CCommand& command);
    bool SendToOwner(const rdhelper::CCommand& command);
    std::shared_ptr<CMeetingControl> GetMeetingControl() const;
    std::shared_ptr<CParticipantRouter> GetOwner() const;

    // Callers hold the lock.
    uint32_t GetCachedBytes() const { return m_CachedBytes; }
    // 0 starts the cache anew, as ResetCache does without setting reset pending.
    void SetCachedBytes(uint32_t bytes);
    bool IsResetPending() const { return m_ResetPending; }
    void SetResetPending(bool pending) { m_ResetPending = pending; }
    // The meeting's reset of a cached stream: nothing is cached or routed until the owner starts
    // the stream anew, and the cache starts empty then. Replaying subscribers take the live
    // packets from there.
    void ResetCache();
    // Whether packets are kept for late subscribers now: a cached stream with a writer whose
    // store has not refused a packet since the cache last started.
    bool IsCaching() const;

    void SetCacheWriter(std::shared_ptr<IStreamWriter> writer);
    bool HasCacheWriter() const;

    std::recursive_mutex& GetLock() const { return m_Lock; }

    uint32_t GetStreamId() const { return m_Properties.streamId; }
    // Filled by the meeting control from the registration.
    rdhelper::DataStream m_Properties;

private:
    void RestartCache();
    void AppendToCache(const rdhelper::CCommand& packet, const uint8_t* header);
    // False once the bound is passed: what was kept is dropped, and nothing more is kept.
    bool Keep(const rdhelper::CCommand& packet);
    std::wstring Name() const;

    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<CSubscriber>> m_Subscribers;
    // Recursive: a subscriber's catch-up check takes it again while a packet is delivered.
    mutable std::recursive_mutex m_Lock;
    std::shared_ptr<IStreamWriter> m_CacheWriter;
    uint32_t m_CachedBytes = 0;
    const std::weak_ptr<CMeetingControl> m_MeetingControl;
    const std::weak_ptr<CParticipantRouter> m_Owner;
    bool m_ResetPending = false;
    // The store refused a packet: the cache holds nothing until it starts anew.
    bool m_CacheEnded = false;
    // Packets that went to nobody before the first subscriber, while m_Keeping.
    std::deque<rdhelper::CCommand> m_Kept;
    std::size_t m_KeptBytes = 0;
    bool m_Keeping = true;
};

} // namespace rdasiolib
