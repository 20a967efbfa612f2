// The received data-stream packets of one stream that its stream manager cannot process yet (ahead
// of a gap, for a stream not yet subscribed or not yet registered), sorted by packet number so that
// they can be taken out in order later. The cache decides nothing about order or delivery. No lock:
// the stream manager calls it under the lock of the stream (or anticipation map) that owns it.
#pragma once

#include "core/CCommand.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace rdnetwork {

class CPacketCache {
public:
    // Header fields read from a packet's data, little-endian.
    static constexpr uint32_t kFlagsOffset = 2;
    static constexpr uint32_t kPacketNumberOffset = 4;
    static constexpr uint32_t kStreamIdOffset = 8;
    static constexpr uint16_t kFlagStreamStart = 1;

    static constexpr uint32_t kNoPacket = 0xFFFFFFFF;
    // Past this many bytes an Add warns, at most once per interval.
    static constexpr uint32_t kWarningBytes = 2097152;
    static constexpr uint32_t kWarningIntervalMs = 60000;
    // The partner decides what it sends ahead of a gap or before a stream is subscribed: past
    // either bound the lowest-numbered packets give way.
    static constexpr uint32_t kMaxBytes = 16u << 20;
    static constexpr std::size_t kMaxPackets = 16384;
    // The partner registers the streams: the caches of all incoming streams of one stream manager
    // together hold at most this many bytes, the largest giving way first.
    static constexpr uint64_t kMaxBytesOfAllStreams = 32u << 20;

    // Keeps a copy under the packet's number; one already held under that number is replaced.
    void Add(const rdhelper::CCommand& packet);
    // kNoPacket when empty.
    uint32_t FirstPacketNumber() const;
    // The lowest packet; throws CException when empty.
    rdhelper::CCommand Front() const;
    void PopFront();
    // Every packet numbered up to and including `number`.
    void RemoveUpTo(uint32_t number);
    // The lowest packets until at least `bytes` bytes have gone or none is left; returns how many.
    std::size_t DropLowest(uint64_t bytes);
    // Whether the lowest packet has the stream-start flag; false when empty.
    bool FrontIsStreamStart() const;

    std::size_t Count() const { return m_Packets.size(); }
    uint32_t TotalBytes() const { return m_TotalBytes; }

    static uint16_t PacketFlags(const rdhelper::CCommand& packet);
    static uint32_t PacketNumber(const rdhelper::CCommand& packet);
    static uint32_t PacketStreamId(const rdhelper::CCommand& packet);

private:
    void EnforceBounds(uint32_t streamId);
    void WarnOfSize(uint32_t streamId);

    std::map<uint32_t, rdhelper::CCommand> m_Packets;
    uint32_t m_TotalBytes = 0;
    uint32_t m_LastWarningMs = 0;
    uint32_t m_LastDropWarningMs = 0;
    bool m_DroppedBefore = false;
};

} // namespace rdnetwork
