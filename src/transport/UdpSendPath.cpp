#include "transport/UdpSendPath.h"

#include "transport/PacketFlowControlBase.h"

#include <utility>
#include <vector>

namespace rdasiolib {

UdpSendPath::UdpSendPath(Transmit transmit) : m_Transmit(std::move(transmit)) {}

UdpSendPath::~UdpSendPath() = default;

void UdpSendPath::SetFlowControl(std::shared_ptr<PacketFlowControlBase> flowControl)
{
    m_FlowControl = std::move(flowControl);
}

void UdpSendPath::SendQueuedData()
{
    while (!m_SendQueue.IsEmpty()) {
        if (m_SendQueue.HasPriorityEntries()) {
            SendNext();
            continue;
        }
        const uint64_t left = m_EntriesLeft;
        if (!m_FlowControl || !m_FlowControl->CanSend())
            break;
        // A permission whose signal reached no slot (none connected yet, shut down, or the
        // tracked connection gone) sent nothing; asking again would spin.
        if (m_EntriesLeft == left)
            break;
    }
}

void UdpSendPath::SendNext()
{
    if (m_SendQueue.IsEmpty())
        return;
    SendQueueEntry entry = m_SendQueue.PopFront();
    ++m_EntriesLeft;
    if (!entry.buffer) {
        // Everything queued before it has gone to the socket.
        for (const auto& handler : entry.handlers)
            if (handler)
                handler({});
        return;
    }
    if (m_FlowControl)
        m_FlowControl->PacketSent(entry.buffer);
    m_BytesInFlight += entry.buffer->Size();
    m_Transmit(entry.buffer, std::move(entry.handlers));
}

void UdpSendPath::HandleSent(const IUdpCmdBuffer& buffer)
{
    m_BytesInFlight -= buffer.Size();
}

void UdpSendPath::ClearSendQueueWithError(const boost::system::error_code& error)
{
    // All moved before any handler runs: a handler may queue again.
    std::vector<CompletionHandlers> aborted;
    while (!m_SendQueue.IsEmpty()) {
        SendQueueEntry entry = m_SendQueue.PopFront();
        aborted.push_back(std::move(entry.handlers));
        entry.handlers.clear();
        m_HeldBack.Push(std::move(entry));
    }
    for (const CompletionHandlers& handlers : aborted)
        for (const auto& handler : handlers)
            if (handler)
                handler(error);
}

UnacknowledgedBufferCollector UdpSendPath::CollectUnacknowledged(UdpPacketNumber receivePosition)
{
    UnacknowledgedBufferCollector collector(m_FlowControl ? m_FlowControl->TakeSendCache() : nullptr,
                                            receivePosition);
    collector.AddQueuedOperations(m_SendQueue);
    collector.AddQueuedOperations(m_HeldBack);
    m_HeldBack = UdpSendQueue();
    return collector;
}

} // namespace rdasiolib
