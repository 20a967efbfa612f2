#include "transport/UnacknowledgedBufferCollector.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "transport/UdpSendQueue.h"

namespace rdasiolib {

UnacknowledgedBufferCollector::UnacknowledgedBufferCollector(std::unique_ptr<UdpSendCache> snapshot,
                                                             UdpPacketNumber receivePosition)
    : m_Cache(snapshot ? std::move(snapshot) : UdpSendCache::Create(0)), m_ReceivePosition(receivePosition)
{
}

UnacknowledgedBufferCollector::UnacknowledgedBufferCollector(const UnacknowledgedBufferCollector& other)
    : m_Cache(other.m_Cache->Snapshot()), m_ReceivePosition(other.m_ReceivePosition),
      m_DeliveredAhead(other.m_DeliveredAhead)
{
}

UnacknowledgedBufferCollector& UnacknowledgedBufferCollector::operator=(const UnacknowledgedBufferCollector& other)
{
    if (this != &other) {
        m_Cache = other.m_Cache->Snapshot();
        m_ReceivePosition = other.m_ReceivePosition;
        m_DeliveredAhead = other.m_DeliveredAhead;
    }
    return *this;
}

void UnacknowledgedBufferCollector::AddQueuedOperations(const UdpSendQueue& queue)
{
    for (auto entry = queue.NormalBegin(); entry != queue.NormalEnd(); ++entry)
        if (entry->buffer && entry->buffer->IsCacheable())
            m_Cache->Add(entry->buffer);
}

void UnacknowledgedBufferCollector::AddPendingBuffers(const std::vector<std::shared_ptr<IUdpCmdBuffer>>& buffers)
{
    const UdpPacketNumber highest = m_Cache->GetHighestNumber();
    uint32_t next = highest.none ? 0 : highest.number;
    for (const auto& buffer : buffers) {
        const uint16_t type = buffer->GetCCmdType();
        if (type != rdhelper::CMD_DATA_STREAM && type != rdhelper::CMD_UDP_PROTECTEDCCOMMAND)
            continue;
        buffer->SetPacketNumber({++next, false});
        m_Cache->Add(buffer);
    }
}

std::vector<rdhelper::CCommand> UnacknowledgedBufferCollector::BuildFlushCommands()
{
    return m_Cache->BuildFlushCommands();
}

} // namespace rdasiolib
