// What a UDP connection and its carrier still owe the partner when the session leaves the UDP
// carrier: a copy of the flow control's send cache, the queued packets that must be acknowledged,
// and the carrier's packets not yet handed to the connection, numbered on behind the others; with
// the position up to which this side has received everything and what it delivered beyond it. The carrier's deactivation state
// turns it into flush commands and handler lists.
#pragma once

#include "transport/UdpSendCache.h"

#include <memory>
#include <vector>

namespace rdasiolib {

class UdpSendQueue;

class UnacknowledgedBufferCollector {
public:
    // An empty cache stands in for a missing one.
    UnacknowledgedBufferCollector(std::unique_ptr<UdpSendCache> snapshot, UdpPacketNumber receivePosition);
    UnacknowledgedBufferCollector(const UnacknowledgedBufferCollector& other);
    UnacknowledgedBufferCollector& operator=(const UnacknowledgedBufferCollector& other);
    UnacknowledgedBufferCollector(UnacknowledgedBufferCollector&&) noexcept = default;
    UnacknowledgedBufferCollector& operator=(UnacknowledgedBufferCollector&&) noexcept = default;

    // Every queued packet that must be acknowledged, under the number it carries.
    void AddQueuedOperations(const UdpSendQueue& queue);
    // Data-stream and protected packets are numbered on after the highest held, and added;
    // other packets are skipped.
    void AddPendingBuffers(const std::vector<std::shared_ptr<IUdpCmdBuffer>>& buffers);

    std::vector<rdhelper::CCommand> BuildFlushCommands();
    UdpSendCache::Handlers CollectHandlers() const { return m_Cache->CollectHandlers(); }
    UdpPacketNumber GetReceivePosition() const { return m_ReceivePosition; }
    // The packets after the receive position that this side delivered already.
    void SetDeliveredAhead(std::vector<uint32_t> numbers) { m_DeliveredAhead = std::move(numbers); }
    const std::vector<uint32_t>& GetDeliveredAhead() const { return m_DeliveredAhead; }
    const UdpSendCache& GetCache() const { return *m_Cache; }

private:
    std::unique_ptr<UdpSendCache> m_Cache;
    UdpPacketNumber m_ReceivePosition;
    std::vector<uint32_t> m_DeliveredAhead;
};

} // namespace rdasiolib
