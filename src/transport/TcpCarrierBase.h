// The sending side of the carriers over a byte stream (TCP, port 443, the HTTP tunnel): commands
// wait in the send queue, go out together in one framed write, and numbered ones stay in the send
// cache until the partner acknowledges them, so that a replaced connection can be given them again.
// TcpCarrier and HttpCarrier derive from it and only say how a framed batch reaches their connection.
#pragma once

#include "transport/Carrier.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class TcpCarrierBase : public Carrier {
public:
    using CompletionHandlers = std::vector<Handler>;

    // Payload bytes the send queue or the send cache may hold. A partner that takes or
    // acknowledges nothing would have them grow without end: past this the carrier is ended (a
    // keep-alive channel then reconnects).
    static constexpr uint64_t kQueueByteLimit = 16777216;

    // One queued command, shared by the queues and the send cache.
    struct SendOperation {
        SendOperation() = default;
        SendOperation(const SendOperation&) = delete;
        SendOperation& operator=(const SendOperation&) = delete;
        // A handler still set here was never called: it is logged and completed as ended.
        ~SendOperation();

        uint16_t type = 0;
        uint32_t number = 0;
        // The payload as it goes on the wire (scrambled where the type travels scrambled).
        std::unique_ptr<uint8_t[]> payload;
        uint32_t length = 0;
        Handler completion;
        Handler ackHandler;
        uint32_t writtenBytes = 0;
        bool numbered = false;
        bool written = false;
        // The command's marks as header flag bits.
        uint32_t markBits = 0;
    };
    using Operation = std::shared_ptr<SendOperation>;

    using Carrier::Carrier;
    ~TcpCarrierBase() override;

    void ResendSendCache() override;
    SendState GetSendState() const override;

    // For the carrier that takes over: the commands not yet given to the connection, in order,
    // with their payloads as the sender gave them, and one acknowledgement and one completion
    // handler per command (empty where it had none). The send cache is emptied: its commands'
    // acknowledgement handlers, and the completions of those not in the outstanding write,
    // complete with "RemoteSession is already ending". Runs on the strand.
    void ExtractSendQueue(std::vector<rdhelper::CCommand>& commands, CompletionHandlers& ackHandlers,
                          CompletionHandlers& handlers);

protected:
    void SetQueuedHandlers(Handler completion, Handler ackHandler) override;
    bool QueueCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler, bool front) override;
    void HandleAckNumber(uint32_t ackNumber, uint32_t commandNumber, uint16_t commandType) override;
    void HandleSendAckTimer(const boost::system::error_code& error) override;
    void SendCompleteQueue(bool single) override;
    void ApplyHeaderMarks(rdhelper::CCommand& command, const rdhelper::CCommandHeader& header,
                          const ICmdBuffer& buffer) override;
    std::shared_ptr<CarrierDeactivationState> CreateCarrierDeactivationState() override;
    bool SupportsEndSession() const override { return true; }
    void AbortSendQueues() override;
    bool IsSendQueueEmpty() const override { return m_SendQueue.ops.empty(); }

    // After a failed write.
    virtual void OnWriteError() {}
    virtual uint32_t GetTotalReconnectCount() const { return 0; }

    // The concrete carrier's WriteCommandBuffer calls this just before it hands the buffer on:
    // the operations of the batch being written move to the current send queue, and the numbered
    // ones into the send cache.
    void MoveSendQueueToCurrentSendQueue();
    // The connection's completion of a write of `count` operations starting with `first`.
    void HandleWrite(const boost::system::error_code& error, const Operation& first, std::size_t count);

private:
    struct Queue {
        std::deque<Operation> ops;
        uint64_t bytes = 0;
    };

    void MoveSendQueueToCurrentSendQueue(bool single);
    void CopyIntoSendCacheHelper(const Operation& operation);
    void PrunePendingOperations();
    // Routing sessions log reaching the queue limit as an error, the others as a warning.
    int QueueLimitLevel() const;

    Queue m_SendQueue;
    Queue m_CurrentSendQueue;
    Queue m_SendCache;
    // Every operation queued at the back, in queueing order, so that an abort completes them so.
    std::deque<std::weak_ptr<SendOperation>> m_PendingOperations;
    // Whether the batch being handed to WriteCommandBuffer is the front operation alone.
    bool m_BatchSingle = false;
};

} // namespace rdasiolib
