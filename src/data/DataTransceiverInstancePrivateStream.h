// The base of a transceiver instance that exchanges data with one participant over a private
// data stream of its own (the clipboard's path): registers the stream, learns its ID from the
// answer, lets the subclass make its transmission source and sink once the stream exists, routes
// every packet that arrives to the sink or the source that owns its transmission, and removes the
// stream when it goes.
//
// The registration answer and the packets arrive on different threads, so the source and the
// sink are kept under a lock of their own; none is held while they are called.
#pragma once

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "data/TransmissionTypes.h"
#include "session/CTimedCallback.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rddatatransceiver {

class DataTransceiverBaseParticipantOptions;
class DataTransmissionSink;
class DataTransmissionSource;

class DataTransceiverInstancePrivateStream : public std::enable_shared_from_this<DataTransceiverInstancePrivateStream> {
public:
    // The registration's parameters 101, 103, 105, 106 and 102.
    static constexpr uint32_t kStreamPriority = 64;
    static constexpr uint32_t kStreamValue105 = 2;

    DataTransceiverInstancePrivateStream(int32_t logType, int32_t streamType, uint32_t requiredFeaturesLow,
                                         uint32_t requiredFeaturesHigh,
                                         std::shared_ptr<DataTransceiverBaseParticipantOptions> options);
    virtual ~DataTransceiverInstancePrivateStream();
    DataTransceiverInstancePrivateStream(const DataTransceiverInstancePrivateStream&) = delete;
    DataTransceiverInstancePrivateStream& operator=(const DataTransceiverInstancePrivateStream&) = delete;

    // Registers the private stream. Throws std::bad_weak_ptr when no shared pointer owns the
    // instance.
    virtual bool Init();
    virtual bool HasActiveTransmissions() const;
    virtual bool IsTransmissionActive(TransmissionID id) const;
    virtual void ReceivedPacket(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
    // The subclass makes its source and sink here and stores them with SetSource and SetSink.
    virtual void StreamReady() = 0;

    void OnStreamRegistered(const rdhelper::BCommand& reply, rdclientbase::ECallbackResult result);
    void ReceivedStreamPacket(const std::shared_ptr<rdhelper::BCommand>& command);
    void CloseStream();

    std::shared_ptr<DataTransmissionSource> GetSource() const;
    std::shared_ptr<DataTransmissionSink> GetSink() const;
    const std::shared_ptr<DataTransceiverBaseParticipantOptions>& GetOptions() const { return m_options; }

protected:
    void SetSource(std::shared_ptr<DataTransmissionSource> source);
    void SetSink(std::shared_ptr<DataTransmissionSink> sink);

private:
    mutable std::mutex m_lock;
    std::shared_ptr<DataTransmissionSource> m_source;
    std::shared_ptr<DataTransmissionSink> m_sink;
    const std::shared_ptr<DataTransceiverBaseParticipantOptions> m_options;
    const int32_t m_logType;
    const int32_t m_streamType;
    const uint32_t m_requiredFeaturesLow;
    const uint32_t m_requiredFeaturesHigh;
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
