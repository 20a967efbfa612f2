// The receiving side of one private data stream: keeps the data receiver of each transmission
// this side receives and hands it the partner's packets (packages, the sender's end codes, its
// abort).
#pragma once

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/LogRepeatLimiter.h"
#include "data/DataTransceiverPackets.h"
#include "data/TransmissionTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rddatatransceiver {

class DataReceiver;
class DataTransceiverBaseParticipantOptions;

class DataTransmissionSink : public std::enable_shared_from_this<DataTransmissionSink> {
public:
    static constexpr std::size_t kMaxTransmissions = 64;

    DataTransmissionSink(std::shared_ptr<DataTransceiverBaseParticipantOptions> options, uint8_t tag);
    virtual ~DataTransmissionSink();
    DataTransmissionSink(const DataTransmissionSink&) = delete;
    DataTransmissionSink& operator=(const DataTransmissionSink&) = delete;

    void HandlePacket(const rdhelper::BCommand& packet);
    void SinkQueue(TransmissionID id, const rdhelper::ByteArrayTuple& data, const std::vector<ExtendedData>& items);
    void SinkSignalFileCompletion(TransmissionID id, CompletionCode code);
    void AbortReception(TransmissionID id);
    // False for an empty receiver, and for a new id once the sink keeps kMaxTransmissions.
    bool AddReceiver(TransmissionID id, std::shared_ptr<DataReceiver> receiver);
    void RemoveReceiver(TransmissionID id);
    std::shared_ptr<DataReceiver> FindReceiver(TransmissionID id) const;
    bool HasReceiver(TransmissionID id) const;
    bool IsTransmissionActive(TransmissionID id) const;
    bool HasActiveTransmissions() const;
    void AbortAll();
    std::size_t ReceiverCount() const;

    uint8_t GetTag() const { return m_tag; }
    const std::shared_ptr<DataTransceiverBaseParticipantOptions>& GetOptions() const { return m_options; }

private:
    const std::shared_ptr<DataTransceiverBaseParticipantOptions> m_options;
    const uint8_t m_tag;
    mutable std::recursive_mutex m_lock;
    std::map<TransmissionID, std::shared_ptr<DataReceiver>> m_receivers;
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
