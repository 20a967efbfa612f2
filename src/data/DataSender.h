// The sending side of one private-stream transmission: owns the transmitter that sends it, turns
// the transmitter's events into the sender's packets, and reports the transfer to the status
// handler of its participant options.
//
// Locks: the sender's lock guards its own fields only. The transmitter is never called with it
// held, because the transmitter's thread calls back into the sender and a stopping transmitter
// waits for that thread.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "data/ITransmission.h"
#include "data/TransmissionTypes.h"
#include "data/Transmitter.h"
#include "data/TransmitterSlots.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rddatatransceiver {

class DataTransceiverBaseParticipantOptions;
class TransmissionControl;

class DataSender : public ITransmission, public std::enable_shared_from_this<DataSender> {
public:
    static constexpr uint32_t kDirectionSending = 1;

    DataSender(TransmissionID id, std::shared_ptr<DataTransceiverBaseParticipantOptions> options, uint8_t dataKind,
               int32_t mode);
    ~DataSender() override;
    DataSender(const DataSender&) = delete;
    DataSender& operator=(const DataSender&) = delete;

    void Abort(TransmissionID id) override;
    TransmissionID GetTransmissionID() const override { return m_id; }
    // Throws std::bad_weak_ptr when no shared pointer owns this sender.
    virtual void SenderStartTransfer(uint32_t transferID, uint32_t totalSizeLow, uint32_t totalSizeHigh, uint8_t flag);
    virtual void SenderAddFile(uint32_t transferID, uint32_t fileID, uint32_t sizeLow, uint32_t sizeHigh,
                               const std::wstring& fileName);

    // A transmitter already set is finished as superseded first.
    void SetTransmitter(TransmissionID id, std::shared_ptr<ITransmitter> transmitter);
    std::shared_ptr<ITransmitter> GetTransmitter() const;
    // Without a transmitter: tells the partner there is no data, reports nothing. With one:
    // reports the end and aborts it (it stays set).
    void Finish(TransmissionID id, CompletionCode code);
    void SenderSignalNoData(TransmissionID id);
    // The partner gave up the item it was receiving: what runs stops without a word back, for the
    // partner has ended it, and is reported aborted; the sender stays for the partner's next request.
    void PartnerCancelled(TransmissionID id);
    // Tells the partner that its request cannot be taken now (FinSession 2); the current
    // transmitter, if any, is left alone.
    void SenderRefuse(TransmissionID id);
    void SenderAck(TransmissionID id);
    bool IsActive() const;
    // The callback to give the transmitters of this sender.
    static void OnTransmitterEvent(const std::shared_ptr<void>& owner, const TransmitterEvent& event);
    // Makes a transmitter whose events come to this sender, with its control and participant.
    std::shared_ptr<Transmitter> MakeTransmitter();

    // The session's transmitter slot for the next transmitter set; given up when that
    // transmission ends.
    void HoldSlot(std::shared_ptr<TransmitterSlots::Slot> slot);
    // Gives the slot up unless a transmission runs.
    void ReleaseSlotUnlessActive();
    // The slot held for the next transmitter goes to the current one instead, for a sender that
    // sends its next item through the transmitter it has; none held: nothing changes.
    void AdoptHeldSlot();

    const std::shared_ptr<TransmissionControl>& GetControl() const { return m_control; }
    const std::shared_ptr<DataTransceiverBaseParticipantOptions>& GetOptions() const { return m_options; }

protected:
    void SendPacket(const TransmitterEvent& event);
    // Writes the event's packet to the partner through the session's socket.
    virtual void WritePacket(const TransmitterEvent& event);

private:
    // A transmission that ended on its own: the status record ends, the thread and slot go.
    void EndedLocally(CompletionCode code);

    const TransmissionID m_id;
    const std::shared_ptr<DataTransceiverBaseParticipantOptions> m_options;
    const uint8_t m_dataKind;
    const std::shared_ptr<TransmissionControl> m_control;
    mutable std::recursive_mutex m_lock;
    std::shared_ptr<ITransmitter> m_transmitter;
    std::shared_ptr<TransmitterSlots::Slot> m_slot;        // of the current transmitter
    std::shared_ptr<TransmitterSlots::Slot> m_pendingSlot; // for the next one
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
