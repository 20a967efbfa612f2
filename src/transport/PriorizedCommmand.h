// A carrier command as the meeting router queues it for many participants at once: the command
// with its priority, creation number, stream and send handlers. One record is shared by pointer
// among the queues of all participants subscribed to the stream and never changes after it is
// made. PriorizedCommmandCompare orders each participant's send queue.
#pragma once

#include "core/CCommand.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace rdasiolib {

struct PriorizedCommmand {
    using Handler = std::function<void(const boost::system::error_code&)>;

    // The command is copied, bytes and attached object included.
    PriorizedCommmand(const rdhelper::CCommand& command, int32_t priority, uint32_t sequenceNumber, bool streamFlag,
                      uint32_t streamId, uint8_t commandVersion, const Handler& completionHandler,
                      const Handler& acknowledgeHandler);

    rdhelper::CCommand m_Command;
    int32_t m_Priority;          // larger leaves a queue first
    uint8_t m_CommandVersion;
    uint32_t m_SequenceNumber;   // among equal priorities the smaller leaves first
    std::function<void()> m_OnDequeued;  // empty when made
    bool m_StreamFlag;
    uint32_t m_StreamId;
    Handler m_CompletionHandler;
    Handler m_AcknowledgeHandler;
};

// The less-than of a max-heap whose top is the record that leaves next: the highest priority,
// and among those the oldest. Both pointers must be set.
struct PriorizedCommmandCompare {
    bool operator()(const std::shared_ptr<PriorizedCommmand>& a, const std::shared_ptr<PriorizedCommmand>& b) const
    {
        if (a->m_Priority != b->m_Priority)
            return a->m_Priority < b->m_Priority;
        return a->m_SequenceNumber > b->m_SequenceNumber;
    }
};

} // namespace rdasiolib
