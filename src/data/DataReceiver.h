// The receiving side of one private-stream transmission: asks the partner for the data, owns the
// receiving buffer that takes the packages and acknowledges them as its reader consumes them,
// writes the receiver's packets, and reports the transfer to the status handler of its
// participant options.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/LogRepeatLimiter.h"
#include "data/DataTransceiverPackets.h"
#include "data/ITransmission.h"
#include "data/ReceivingBuffer.h"
#include "data/TransmissionTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rddatatransceiver {

class DataTransceiverBaseParticipantOptions;
class TransmissionControl;

class DataReceiver : public ITransmission, public std::enable_shared_from_this<DataReceiver> {
public:
    static constexpr uint32_t kDirectionReceiving = 2;

    DataReceiver(TransmissionID id, std::shared_ptr<DataTransceiverBaseParticipantOptions> options, uint8_t dataKind,
                 int32_t mode);
    ~DataReceiver() override;
    DataReceiver(const DataReceiver&) = delete;
    DataReceiver& operator=(const DataReceiver&) = delete;

    // Ends the reception: tells the partner (FinSession 2) and reports Aborted.
    void Abort(TransmissionID id) override;
    TransmissionID GetTransmissionID() const override { return m_id; }
    // The total size, when known, sizes the channel as the sender sizes it. Throws
    // std::bad_weak_ptr when no shared pointer owns this receiver.
    virtual void ReceiverStartTransfer(uint32_t transferID, uint32_t totalSizeLow, uint32_t totalSizeHigh, uint8_t flag);

    // A fresh receiving buffer for one item, and the data request for it. False when the
    // request cannot be sent.
    bool ReceiverRequestData(TransmissionID id, uint32_t format, uint32_t index);
    // What the sink hands on; a receiver with a buffer of its own overrides them.
    virtual void ReceiverQueue(TransmissionID id, const rdhelper::ByteArrayTuple& data,
                               const std::vector<ExtendedData>& items);
    virtual void ReceiverSignalFileCompletion(TransmissionID id, CompletionCode code);
    virtual bool IsActive() const;

    // The reader's side: the next package, or how the reception ended. The reception that ends
    // complete tells the partner it is finished (FinSession 1); one that waited in vain ends as
    // timed out and tells the partner it aborted.
    ReceivingBuffer::ReadResult Read();
    std::shared_ptr<ReceivingBuffer> GetBuffer() const;

    const std::shared_ptr<TransmissionControl>& GetControl() const { return m_control; }

protected:
    // Sends one of the receiver's packets to the partner through the session's socket.
    virtual bool SendPacket(const ChunksCommand& packet);
    PrivateStreamHeader Header() const;

private:
    void Acknowledge(uint32_t format, uint32_t index);
    void ReportEnd(CompletionCode code);

    const TransmissionID m_id;
    const std::shared_ptr<DataTransceiverBaseParticipantOptions> m_options;
    const uint8_t m_dataKind;
    const std::shared_ptr<TransmissionControl> m_control;
    mutable std::recursive_mutex m_lock;
    std::shared_ptr<ReceivingBuffer> m_buffer;
    bool m_finishedSent = false;
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
