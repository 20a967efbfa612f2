#include "transport/UdpSendQueue.h"

#include <utility>

namespace rdasiolib {

std::deque<UdpSendQueue::SendQueueEntry>& UdpSendQueue::CountIn(const SendQueueEntry& entry)
{
    if (entry.buffer) {
        m_TotalBytes += static_cast<uint32_t>(entry.buffer->Size());
        if (entry.buffer->IsResend())
            return m_PriorityEntries;
    }
    return m_NormalEntries;
}

void UdpSendQueue::Push(const SendQueueEntry& entry)
{
    CountIn(entry).push_back(entry);
}

void UdpSendQueue::Push(SendQueueEntry&& entry)
{
    CountIn(entry).push_back(std::move(entry));
}

UdpSendQueue::SendQueueEntry UdpSendQueue::PopFront()
{
    std::deque<SendQueueEntry>& level = m_PriorityEntries.empty() ? m_NormalEntries : m_PriorityEntries;
    SendQueueEntry entry = std::move(level.front());
    level.pop_front();
    // The size the buffer reports now, as when the connection counts what it has left to send.
    if (entry.buffer)
        m_TotalBytes -= static_cast<uint32_t>(entry.buffer->Size());
    return entry;
}

} // namespace rdasiolib
