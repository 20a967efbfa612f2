#include "transport/UdpSendPath.h"

#include "transport/CUDPSendCache.h"
#include "transport/PacketFlowControlBase.h"

#include <utility>
#include <vector>

namespace rdasiolib {

namespace {

void AddCacheable(CUDPSendCache& cache, const UdpSendQueue& queue)
{
    for (auto entry = queue.NormalBegin(); entry != queue.NormalEnd(); ++entry)
        if (entry->buffer && entry->buffer->IsCacheable())
            cache.Add(entry->buffer);
}

} // namespace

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
        if (!m_FlowControl || !m_FlowControl->TrySend())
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
        m_FlowControl->OnSendPacket(entry.buffer);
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

std::unique_ptr<CUDPSendCache> UdpSendPath::CollectUnacknowledged()
{
    std::unique_ptr<CUDPSendCache> cache = m_FlowControl ? m_FlowControl->CopySendCache() : nullptr;
    if (!cache)
        cache = std::make_unique<CUDPSendCache>(0);
    AddCacheable(*cache, m_SendQueue);
    AddCacheable(*cache, m_HeldBack);
    m_HeldBack = UdpSendQueue();
    return cache;
}

} // namespace rdasiolib
