// The ordered, thread-safe store of legacy data packets by packet id. The legacy sender keeps what
// it sent until the partner acknowledges it; the legacy receiver keeps packets that came ahead of
// order, with placeholders for the ids still missing. Payloads are kept exactly as they travel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdnetwork {

struct QueuedPacket {
    int32_t id = 0;
    // Stands for a packet still missing; carries no payload.
    bool placeholder = false;
    uint32_t length = 0;
    // Null when length is 0.
    std::unique_ptr<uint8_t[]> data;
    uint32_t sendClass = 0;
    // Still encrypted with the session cipher.
    bool encrypted = false;
};

class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // The first real copy of a packet wins: a real entry is returned unchanged; a placeholder is
    // filled in place. The returned entry stays valid until it is popped.
    QueuedPacket* Add(int32_t id, const uint8_t* data, uint32_t length, uint32_t sendClass, bool encrypted,
                      bool placeholder);
    // Null when absent or empty.
    QueuedPacket* Find(int32_t id);
    QueuedPacket* Front();
    QueuedPacket* Back();
    void PopFront();
    // Front and PopFront for an owner that holds Mutex() already, as the receiver does for every
    // in-order packet.
    QueuedPacket* FrontHeld() { return m_Entries.empty() ? nullptr : &m_Entries.begin()->second; }
    void PopFrontHeld();
    std::size_t Count() const;
    bool Empty() const { return Count() == 0; }
    // Payload bytes held.
    uint32_t TotalSize() const;

    // Calls visit for every entry with an id from first to last, ascending, under the lock.
    template <typename Visit>
    void ForEachInRange(int32_t first, int32_t last, Visit visit)
    {
        std::lock_guard held(m_Lock);
        for (auto at = m_Entries.lower_bound(first); at != m_Entries.end() && at->first <= last; ++at)
            visit(static_cast<const QueuedPacket&>(at->second));
    }

    // Recursive, so that an owner can hold it across several operations.
    std::recursive_mutex& Mutex() const { return m_Lock; }

private:
    using Entries = std::map<int32_t, QueuedPacket>;
    // A reordered packet turns over a few entries (itself and the placeholders of its gap): popped
    // nodes, their payloads freed, serve later entries.
    static constexpr std::size_t kSpareNodes = 32;

    mutable std::recursive_mutex m_Lock;
    // Entries live in the map's nodes, which never move.
    Entries m_Entries;
    std::vector<Entries::node_type> m_Spare;
    uint32_t m_TotalSize = 0;
};

} // namespace rdnetwork
