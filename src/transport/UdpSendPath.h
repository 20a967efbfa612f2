// The sending half of a UDP connection: its send queue and held-back queue, the send loop that
// asks the flow control before each packet without the priority mark, the step that hands one
// packet to the socket, the bytes in flight, and the collection of the packets still
// unacknowledged when its carrier hands over to another. The connection owns it and calls it on
// its strand; the flow control's send-next signal runs SendNext.
#pragma once

#include "transport/UdpSendQueue.h"
#include "transport/UnacknowledgedBufferCollector.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace rdasiolib {

class PacketFlowControlBase;

class UdpSendPath {
public:
    using CompletionHandlers = UdpSendQueue::CompletionHandlers;
    using SendQueueEntry = UdpSendQueue::SendQueueEntry;
    // One asynchronous send of the buffer; its completion calls HandleSent, then the handlers.
    using Transmit = std::function<void(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandlers handlers)>;

    explicit UdpSendPath(Transmit transmit);
    ~UdpSendPath();
    UdpSendPath(const UdpSendPath&) = delete;
    UdpSendPath& operator=(const UdpSendPath&) = delete;

    // Replaced when the connection activates its transmission control.
    void SetFlowControl(std::shared_ptr<PacketFlowControlBase> flowControl);

    void AddToSendQueue(SendQueueEntry entry) { m_SendQueue.Push(std::move(entry)); }
    uint32_t GetSendQueueSize() const { return m_SendQueue.GetCount(); }
    // The bytes handed to the socket whose send has not completed, and the queued ones.
    uint64_t GetSendQueueBytes() const { return m_BytesInFlight + m_SendQueue.GetTotalBytes(); }
    bool IsSendQueueEmpty() const { return m_SendQueue.IsEmpty(); }

    // The send loop: runs until the queue is empty or the flow control holds sending back. The
    // connection clears its write-in-progress flag afterwards.
    void SendQueuedData();
    // One entry leaves the queue for the socket.
    void SendNext();
    void HandleSent(const IUdpCmdBuffer& buffer);

    // Moves every waiting entry to the held-back queue, where its packet stays available to the
    // next collection, and completes its handlers with the error.
    void ClearSendQueueWithError(const boost::system::error_code& error);
    // A copy of the flow control's send cache with the waiting packets that must be acknowledged
    // added, from the send queue and the held-back queue, and the loss control's receive
    // position; the held-back queue is handed over with it and emptied.
    UnacknowledgedBufferCollector CollectUnacknowledged(UdpPacketNumber receivePosition);
    const UdpSendQueue& GetHeldBackQueue() const { return m_HeldBack; }

private:
    Transmit m_Transmit;
    std::shared_ptr<PacketFlowControlBase> m_FlowControl;
    UdpSendQueue m_SendQueue;
    UdpSendQueue m_HeldBack;
    uint64_t m_BytesInFlight = 0;
    // Entries that SendNext took; tells the loop whether a permission sent anything.
    uint64_t m_EntriesLeft = 0;
};

} // namespace rdasiolib
