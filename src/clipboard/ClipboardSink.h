// The receiving half of a participant's clipboard stream: one receiver per clipboard content the
// partner announced. A newer content stops the older receivers' offers; receivers that finished,
// and older ones that no reader works on, are retired, and at most kMostReceivers are kept, so
// that a partner that changes its clipboard often holds no more than that many buffers here.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "core/LogRepeatLimiter.h"
#include "data/DataTransmissionSink.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rddatatransceiver {

class ClipboardReceiver;

class ClipboardSink : public DataTransmissionSink {
public:
    static constexpr std::size_t kMostReceivers = 4;

    explicit ClipboardSink(std::shared_ptr<DataTransceiverBaseParticipantOptions> options);

    void SinkProvideClipboardContent(const std::shared_ptr<ClipboardContent>& content);
    // A chunk command for this sink: only its participant's reach the receivers.
    void ReceivedChunks(const rdhelper::BCommand& command);
    std::shared_ptr<ClipboardReceiver> FindClipboardReceiver(TransmissionID id) const;

private:
    // Ends the receiver's transmission and forgets it.
    void Retire(TransmissionID id, bool abort);

    mutable std::mutex m_orderLock;
    std::deque<TransmissionID> m_order; // oldest first
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
