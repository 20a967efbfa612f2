// The receiving end of one private-stream transmission whose reader pulls the data itself: it
// owns the transmission's acknowledge data buffer, feeds it with the packets the stream's sink
// delivers, turns the buffer's status records into chunk commands to the partner, and reports the
// transmission to the participant's transfer-status handler. The clipboard's receiver derives
// from it; it takes the place of the data receiver's own buffer, which it leaves unused.
#pragma once

#include "clipboard/AckDataBuffer.h"
#include "clipboard/TransmissionStatus.h"
#include "data/DataReceiver.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rddatatransceiver {

class AckDataReceiver : public DataReceiver {
public:
    AckDataReceiver(TransmissionID id, std::shared_ptr<DataTransceiverBaseParticipantOptions> options, uint8_t kind,
                    int32_t mode);
    ~AckDataReceiver() override;

    // The partner or the sink ends the transmission: as ReceiverStop with abort.
    void Abort(TransmissionID id) override;
    void ReceiverFinSession(TransmissionID id) { ReceiverStop(id, true); }
    TransmissionID GetTransmissionId() const { return GetTransmissionID(); }
    std::shared_ptr<DataTransceiverBaseParticipantOptions> GetParticipantOptions() const { return m_ackOptions; }

    // Registers an incoming transfer of that total size with the status handler.
    void ReceiverStartTransmission(TransmissionID id, uint32_t sizeLow, uint32_t sizeHigh, uint8_t flag);
    void ReceiverSetFileInfo(TransmissionID id, uint32_t dataIndex, uint32_t sizeLow, uint32_t sizeHigh,
                             const std::wstring& fileName);
    void ReceiverQueue(TransmissionID id, const rdhelper::ByteArrayTuple& data,
                       const std::vector<ExtendedData>& items) override;
    void ReceiverSignalFileCompletion(TransmissionID id, CompletionCode code) override;
    bool IsActive() const override { return IsReceiving(); }

    // May be empty: before CreateAckDataBuffer and after ReceiverStop.
    std::shared_ptr<AckDataBuffer> GetAckDataBuffer() const;
    bool IsReceiving() const;
    // Held by a reader for its whole item: the one buffer carries one item at a time, and a second
    // reader's start would take the first one's bytes.
    std::timed_mutex& ReaderLock() { return m_readerLock; }

    // Tells the partner the transmission is done (or cancelled when aborting), fails the buffer when
    // aborting, and drops it; a reader that still holds it finishes against it.
    void ReceiverStop(TransmissionID id, bool abort);
    // A fresh buffer in place of the previous one; none without participant options.
    void CreateAckDataBuffer(TransmissionID id, std::shared_ptr<TransmissionControl> control);
    // Sends the record as a chunk command while the receiver exists.
    static void SendStatus(const std::weak_ptr<AckDataReceiver>& receiver, const TransmissionStatus& status);

protected:
    mutable std::recursive_mutex m_bufferLock;

private:
    std::timed_mutex m_readerLock;

private:
    // Empty while no shared pointer owns the receiver: statuses then go nowhere.
    std::weak_ptr<AckDataReceiver> WeakSelf();
    void SendStatusCommand(const TransmissionStatus& status);

    const std::shared_ptr<DataTransceiverBaseParticipantOptions> m_ackOptions;
    std::shared_ptr<AckDataBuffer> m_ackBuffer;
};

} // namespace rddatatransceiver
