// The record of one registered data stream of a session or meeting: who owns it, its ID and type,
// and the properties its registration announced. The stream manager keeps its own streams and the
// other participants' streams in records derived from this one.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {

class DataStream {
public:
    static constexpr uint8_t kDefaultPriority = 128;
    // The compression level of a stream that is not deflated.
    static constexpr uint32_t kNoCompression = 1;

    DataStream() = default;
    virtual ~DataStream() = default;
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    ParticipantIdentifier Source;
    uint32_t StreamID = 0;
    uint32_t Type = 0;
    uint8_t Priority = kDefaultPriority;
    // Set: no automatic subscription.
    bool Property102 = false;
    // Set: every command starts a new sequence.
    bool Property103 = false;
    bool Property104 = false;
    // 1 for none, else the deflate level.
    uint32_t CompressionLevel = 0;
    // Held back while the router signals congestion.
    bool CongestionControlled = false;
    uint64_t RequiredFeatures = 0;
    // The request number of the registration that an announcement answers.
    uint32_t AnswerNumber = 0;
    uint32_t Word = 0;
    // Own streams: the local processes on whose behalf it was registered.
    uint32_t OwnerProcessMask = 0;
    bool Property240 = false;
    // Guards the mutable state of the record and of the records derived from it.
    const std::shared_ptr<std::mutex> Lock = std::make_shared<std::mutex>();
};

} // namespace rdhelper
