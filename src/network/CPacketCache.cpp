#include "network/CPacketCache.h"

#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"

#include <boost/format.hpp>

namespace rdnetwork {

namespace {

// A field the packet is too short for reads as 0; the stream manager never caches such packets.
template <typename T>
T PacketField(const rdhelper::CCommand& packet, uint32_t offset)
{
    if (packet.GetLength() < offset + sizeof(T) || !packet.GetData())
        return 0;
    return rdhelper::ReadLittleEndian<T>(packet.GetData() + offset);
}

uint32_t PacketCacheNowMs()
{
    return static_cast<uint32_t>(rdhelper::GetMonotonicMilliseconds());
}

} // namespace

uint16_t CPacketCache::PacketFlags(const rdhelper::CCommand& packet)
{
    return PacketField<uint16_t>(packet, kFlagsOffset);
}

uint32_t CPacketCache::PacketNumber(const rdhelper::CCommand& packet)
{
    return PacketField<uint32_t>(packet, kPacketNumberOffset);
}

uint32_t CPacketCache::PacketStreamId(const rdhelper::CCommand& packet)
{
    return PacketField<uint32_t>(packet, kStreamIdOffset);
}

void CPacketCache::Add(const rdhelper::CCommand& packet)
{
    const uint32_t number = PacketNumber(packet);
    const auto [entry, inserted] = m_Packets.try_emplace(number, packet);
    if (!inserted) {
        // The total stays the sum of what is held.
        m_TotalBytes -= entry->second.GetLength();
        entry->second = packet;
    }
    m_TotalBytes += packet.GetLength();
    const uint32_t streamId = PacketStreamId(packet);
    EnforceBounds(streamId);
    WarnOfSize(streamId);
}

uint32_t CPacketCache::FirstPacketNumber() const
{
    return m_Packets.empty() ? kNoPacket : m_Packets.begin()->first;
}

rdhelper::CCommand CPacketCache::Front() const
{
    if (m_Packets.empty())
        throw rdhelper::CException("empty PacketCache");
    return m_Packets.begin()->second;
}

void CPacketCache::PopFront()
{
    if (m_Packets.empty())
        return;
    m_TotalBytes -= m_Packets.begin()->second.GetLength();
    m_Packets.erase(m_Packets.begin());
}

void CPacketCache::RemoveUpTo(uint32_t number)
{
    while (!m_Packets.empty() && m_Packets.begin()->first <= number)
        PopFront();
}

std::size_t CPacketCache::DropLowest(uint64_t bytes)
{
    std::size_t dropped = 0;
    for (uint64_t freed = 0; freed < bytes && !m_Packets.empty(); ++dropped) {
        freed += m_Packets.begin()->second.GetLength();
        PopFront();
    }
    return dropped;
}

bool CPacketCache::FrontIsStreamStart() const
{
    return !m_Packets.empty() && (PacketFlags(m_Packets.begin()->second) & kFlagStreamStart) != 0;
}

void CPacketCache::EnforceBounds(uint32_t streamId)
{
    std::size_t dropped = 0;
    while (m_Packets.size() > 1 && (m_TotalBytes > kMaxBytes || m_Packets.size() > kMaxPackets)) {
        PopFront();
        ++dropped;
    }
    if (dropped == 0)
        return;
    const uint32_t now = PacketCacheNowMs();
    if (m_DroppedBefore && now - m_LastDropWarningMs <= kWarningIntervalMs)
        return;
    m_DroppedBefore = true;
    m_LastDropWarningMs = now;
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"CPacketCache::Add(): cache full, dropped the oldest %1% packets (stream=%2%)") % dropped %
               streamId);
}

void CPacketCache::WarnOfSize(uint32_t streamId)
{
    if (m_TotalBytes <= kWarningBytes)
        return;
    const uint32_t now = PacketCacheNowMs();
    if (now - m_LastWarningMs <= kWarningIntervalMs)
        return;
    m_LastWarningMs = now;
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"CPacketCache::Add(): size of Cache is %1% (stream=%2%)") % m_TotalBytes % streamId);
}

} // namespace rdnetwork
