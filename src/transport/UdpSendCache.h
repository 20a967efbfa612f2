// The PLC flow control's store of written packets that await the partner's acknowledgement:
// packet number to buffer, in serial order, with the content bytes they hold against a capacity
// above which sending waits. A packet stays until acknowledged, so that it can be sent again on
// request or, when the session leaves the UDP carrier, flushed over the next carrier. Used on the
// connection's strand only; it takes no lock.
#pragma once

#include "core/CException.h"
#include "transport/IUdpCmdBuffer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace rdhelper {
class CCommand;
} // namespace rdhelper

namespace rdasiolib {

// A packet that the cache does not hold; `Counter` is the statistics counter to count it under.
class CUDPSendCacheException : public rdhelper::CException {
public:
    // "nf": a requested packet not found.
    static constexpr int kNotFoundCounter = 6;

    CUDPSendCacheException(std::string text, int counter) : CException(KindGeneral, std::move(text)), m_Counter(counter)
    {
    }
    int Counter() const { return m_Counter; }

private:
    int m_Counter;
};

class UdpSendCache {
public:
    using Buffer = std::shared_ptr<IUdpCmdBuffer>;
    using Handler = IUdpCmdBuffer::Handler;
    using Entries = std::map<uint32_t, Buffer, SerialLess>;
    struct Handlers {
        std::vector<Handler> completion;
        std::vector<Handler> acknowledgement;
    };

    // The PLC flow control's capacity.
    static constexpr uint32_t kFlowControlCapacity = 40960;

    static std::unique_ptr<UdpSendCache> Create(uint32_t capacity) { return std::make_unique<UdpSendCache>(capacity); }
    explicit UdpSendCache(uint32_t capacity) : m_Capacity(capacity) {}

    // Under its packet number; a number already held keeps its first buffer.
    void Add(const Buffer& buffer);
    // Throws CUDPSendCacheException (counter nf) for a number not held.
    const Buffer& Get(uint32_t number) const;
    // The held packets numbered first to last, both inclusive, in order: only what is held is
    // walked, however wide the range.
    std::vector<Buffer> GetRange(uint32_t first, uint32_t last) const;
    // Removes every packet whose number does not follow `number`, then calls their ack handlers
    // with success, in order. True exactly when this took the cache from full to not full.
    bool AcknowledgeUpTo(uint32_t number);
    bool IsFull() const { return m_CachedBytes > m_Capacity; }
    void Clear();
    // Same capacity, same packets (the buffers shared), same byte count.
    std::unique_ptr<UdpSendCache> Snapshot() const { return std::make_unique<UdpSendCache>(*this); }
    // None when empty.
    UdpPacketNumber GetHighestNumber() const;
    // The packets' handlers that are set, in packet order.
    Handlers CollectHandlers() const;
    // The held packets as flush commands, in order. A packet too large for any flush command
    // is taken out, logged, and its handlers are called with message_size: a flush command is
    // never empty, and no handler both fails here and completes with the flush.
    std::vector<rdhelper::CCommand> BuildFlushCommands();

    uint32_t GetCapacity() const { return m_Capacity; }
    uint32_t GetCachedBytes() const { return m_CachedBytes; }
    std::size_t GetPacketCount() const { return m_Entries.size(); }
    const Entries& GetPackets() const { return m_Entries; }

private:
    Entries m_Entries;
    uint32_t m_CachedBytes = 0;
    uint32_t m_Capacity;
};

} // namespace rdasiolib
