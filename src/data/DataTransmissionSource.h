// The sending side of one private data stream: keeps the data sender of each transmission this
// side sends, reads the partner's packets for them (end, acknowledgement, data request) and
// passes a data request to the feature, which supplies the data. Data requests take one of the
// session's transmitter slots; one that finds them all taken waits for one.
//
// Locks: the registry's lock is never held while a sender is called, nor while one is dropped.
#pragma once

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "data/TransmissionTypes.h"
#include "data/TransmitterSlots.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace rddatatransceiver {

class DataSender;
class DataTransceiverBaseParticipantOptions;

class DataTransmissionSource : public std::enable_shared_from_this<DataTransmissionSource> {
public:
    // The transmissions one participant's stream keeps at a time.
    static constexpr std::size_t kMaxTransmissions = 64;

    DataTransmissionSource(std::shared_ptr<DataTransceiverBaseParticipantOptions> options, uint8_t tag);
    virtual ~DataTransmissionSource();
    DataTransmissionSource(const DataTransmissionSource&) = delete;
    DataTransmissionSource& operator=(const DataTransmissionSource&) = delete;

    // The feature's answer to a data request: give the sender of the id a transmitter and its
    // data, or signal that there is none.
    virtual void SourceRequestData(TransmissionID id, uint32_t format, uint32_t index) = 0;

    void HandlePacket(const rdhelper::BCommand& packet);
    void FinishTransmission(TransmissionID id, CompletionCode code);
    void AckTransmission(TransmissionID id);
    // False for an empty sender, and for a new id once the source keeps kMaxTransmissions.
    bool AddSender(TransmissionID id, std::shared_ptr<DataSender> sender);
    void RemoveSender(TransmissionID id);
    std::shared_ptr<DataSender> FindSender(TransmissionID id) const;
    bool HasSender(TransmissionID id) const;
    bool IsTransmissionActive(TransmissionID id) const;
    bool HasActiveTransmissions() const;
    void AbortAll();
    std::size_t SenderCount() const;

    uint8_t GetTag() const { return m_tag; }
    const std::shared_ptr<DataTransceiverBaseParticipantOptions>& GetOptions() const { return m_options; }

protected:
    // The partner's end packet for a transmission: its sender is finished with the code and goes.
    virtual void PartnerEnded(TransmissionID id, CompletionCode code) { FinishTransmission(id, code); }

private:
    void RequestTransmission(TransmissionID id, uint32_t format, uint32_t index);
    void StartRequest(TransmissionID id, uint32_t format, uint32_t index, std::shared_ptr<TransmitterSlots::Slot> slot);

    const std::shared_ptr<DataTransceiverBaseParticipantOptions> m_options;
    const uint8_t m_tag;
    mutable std::recursive_mutex m_lock;
    std::map<TransmissionID, std::shared_ptr<DataSender>> m_senders;
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
