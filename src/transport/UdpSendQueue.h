// The send queue of a UDP connection: packets with the priority mark (control commands sent
// directly, packets sent again on request) leave before every other one and need no permission of
// the flow control; the others leave in arrival order. It keeps the bytes it holds, which the
// connection reports as queued. Used on the connection's strand only; it takes no lock.
#pragma once

#include "transport/IUdpCmdBuffer.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace rdasiolib {

class UdpSendQueue {
public:
    using CompletionHandler = std::function<void(const boost::system::error_code&)>;
    using CompletionHandlers = std::vector<CompletionHandler>;

    // An entry without a buffer carries only its handlers.
    struct SendQueueEntry {
        std::shared_ptr<IUdpCmdBuffer> buffer;
        CompletionHandlers handlers;
    };
    using const_iterator = std::deque<SendQueueEntry>::const_iterator;

    void Push(const SendQueueEntry& entry);
    void Push(SendQueueEntry&& entry);
    // The queue must not be empty.
    SendQueueEntry PopFront();

    bool IsEmpty() const { return m_PriorityEntries.empty() && m_NormalEntries.empty(); }
    bool HasPriorityEntries() const { return !m_PriorityEntries.empty(); }
    uint32_t GetCount() const { return static_cast<uint32_t>(m_PriorityEntries.size() + m_NormalEntries.size()); }
    uint32_t GetTotalBytes() const { return m_TotalBytes; }
    // The entries without the priority mark, oldest first; the priority ones are not walked.
    const_iterator NormalBegin() const { return m_NormalEntries.cbegin(); }
    const_iterator NormalEnd() const { return m_NormalEntries.cend(); }

private:
    // Counts the entry's bytes in and answers the level it belongs to.
    std::deque<SendQueueEntry>& CountIn(const SendQueueEntry& entry);

    std::deque<SendQueueEntry> m_PriorityEntries;
    std::deque<SendQueueEntry> m_NormalEntries;
    uint32_t m_TotalBytes = 0;
};

} // namespace rdasiolib
