/*
 * Takes an outgoing packet from numbering to acknowledgement. PreparePacket gives it a number
 * before it is queued, CanSend lets the write loop go on or holds it back according to the send
 * cache, and PacketSent puts the packet into that cache and stamps the receive position as it goes
 * to the socket. PacketsAcknowledged frees the cache up to a number and signals that sending may
 * go on, while ResendRange reads the same cache to send packets again. The cache is the state they
 * share: a packet it no longer holds cannot be sent again from here.
 */
#include "transport/PacketFlowControl.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "transport/IPacketLossControlAccess.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/IUdpControlConnection.h"
#include "transport/UdpStatistics.h"
#include "transport/UdpSendCache.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>

namespace rdasiolib {

PacketFlowControl::PacketFlowControl(IUdpControlConnection& connection, rdhelper::CStrand* ownerStrand)
    : PacketFlowControlBase(ownerStrand), m_Connection(connection),
      m_SendCache(UdpSendCache::Create(kSendCacheCapacity)),
      m_LogLimiter([id = connection.GetConnectionId()] {
          // The id is captured by value, so the limiter builds its prefix without reaching back to
          // the connection.
          return (boost::wformat(L"UdpConnection[%1%]::PacketFlowControl") % id).str();
      })
{
}

PacketFlowControl::~PacketFlowControl() = default;

UdpPacketNumber PacketFlowControl::GetHighestSentNumber()
{
    return m_HighestSent;
}

// The loss control asks this in IsBusy: while a written packet waits for its acknowledgement, this
// side's acknowledgements go out at the busy interval.
bool PacketFlowControl::HasUnacknowledged()
{
    return m_SendCache->GetPacketCount() != 0;
}

void PacketFlowControl::PacketsAcknowledged(const UdpPacketNumber& upTo)
{
    // A number this side never assigned would, in serial order, acknowledge packets the partner
    // cannot have seen.
    if (upTo.none || m_LastAssigned.none ||
        !(upTo.number == m_LastAssigned.number || SequenceBefore(upTo.number, m_LastAssigned.number)))
        return;
    if (m_SendCache->AcknowledgeUpTo(upTo.number))
        EmitRoomAvailable();
}

void PacketFlowControl::OnAcknowledgement(const UdpPacketNumber&, const AckDetail&) {}

void PacketFlowControl::Start() {}

void PacketFlowControl::Shutdown()
{
    m_SendCache->Clear();
    PacketFlowControlBase::Shutdown();
}

void PacketFlowControl::PacketSent(const PacketBuffer& packet)
{
    const std::shared_ptr<IPacketLossControlAccess>& loss = GetLossControlAccess();
    if (packet->IsCacheable()) {
        m_SendCache->Add(packet);
        // The partner learns of a lost last packet only from this side's acknowledgement, which
        // names the highest number sent: it must come soon, not at the idle interval.
        if (loss)
            loss->PacketsInFlight();
    }
    if (loss)
        packet->SetAckNumber(loss->GetAckNumber());
    const UdpPacketNumber number = packet->GetPacketNumber();
    // A none number counts as 0, as the highest sent does before the first packet.
    if (SequenceBefore(m_HighestSent.none ? 0 : m_HighestSent.number, number.none ? 0 : number.number))
        m_HighestSent = number;
}

bool PacketFlowControl::CanSend()
{
    // A full cache refuses before the send-next signal runs, so nothing is written on this call.
    if (m_SendCache->IsFull()) {
        m_Connection.AddStatistic(UdpStatistics::kSendCacheFull, 1);
        return false;
    }
    EmitSendNext();
    return true;
}

void PacketFlowControl::PreparePacket(const PacketBuffer& packet)
{
    // Only these two command types take part in sequenced delivery. The others carry the no-number
    // mark and do not advance the count, so the partner sees no gap where they were sent.
    const uint16_t type = packet->GetCCmdType();
    if (type != rdhelper::CMD_DATA_STREAM && type != rdhelper::CMD_UDP_PROTECTEDCCOMMAND) {
        packet->SetPacketNumber({0, true});
        return;
    }
    packet->AddDeliveryFlags(IUdpCmdBuffer::kSequenced);
    if (packet->IsProtected()) {
        // Protected numbers are a count of their own, starting at 1. It advances before the
        // tolerant exit below, so a tolerant packet that is protected gets one too.
        std::lock_guard held(m_ProtectedLock);
        packet->SetProtectedNumber({++m_ProtectedCounter, false});
    }
    if (packet->IsTolerant()) {
        packet->AddDeliveryFlags(IUdpCmdBuffer::kTolerant);
        packet->SetPacketNumber({0, true});
        return;
    }
    // Numbering starts at 1, because 0 stands for no number in the comparisons. After 7 the next
    // packet gets 8, and a tolerant packet between them takes none.
    m_LastAssigned = {m_LastAssigned.none ? 1 : m_LastAssigned.number + 1, false};
    packet->SetPacketNumber(m_LastAssigned);
}

void PacketFlowControl::HandleResendPackets(const rdhelper::CCommand& request)
{
    if (request.GetLength() < kResendRequestSize) {
        RD_LOG_LIMITED(m_LogLimiter, L"HandleResendPackets size", rdhelper::LogLevel::Error,
                       boost::wformat(L"UdpConnection[%1%]::PacketFlowControl:HandleResendPackets size is %2% bytes, "
                                      L"expected bytes: %3%") %
                           m_Connection.GetConnectionId() % request.GetLength() % kResendRequestSize);
        return;
    }
    ResendRange(rdhelper::ReadLittleEndian<uint32_t>(request.GetData() + 4),
                rdhelper::ReadLittleEndian<uint32_t>(request.GetData() + 8));
}

uint32_t PacketFlowControl::ResendRange(uint32_t first, uint32_t last)
{
    const uint32_t result = first - last;
    if (first != last && SequenceBefore(last, first))
        return result;
    // Only what the cache holds is walked; the numbers it lacks are counted at once.
    const std::vector<UdpSendCache::Buffer> cached = m_SendCache->GetRange(first, last);
    for (const UdpSendCache::Buffer& buffer : cached)
        if (m_Connection.ResendBuffer(buffer))
            m_Connection.AddStatistic(UdpStatistics::kPerformedResends, 1);
    // For the range 5 to 9 with three packets cached this is 4 + 1 - 3 = 2 numbers that cannot be
    // sent again.
    const uint64_t missing = uint64_t(uint32_t(last - first)) + 1 - cached.size();
    if (missing > 0)
        m_Connection.AddStatistic(CUDPSendCacheException::kNotFoundCounter,
                                  int(std::min<uint64_t>(missing, std::numeric_limits<int>::max())));
    return result;
}

std::unique_ptr<UdpSendCache> PacketFlowControl::TakeSendCache()
{
    return m_SendCache->Snapshot();
}

} // namespace rdasiolib
