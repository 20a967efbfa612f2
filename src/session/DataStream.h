// The record of one registered data stream of a session or meeting: who owns it, its ID and type,
// and the properties its registration announced (the parameter that carries each field in the
// register command is given beside it). A value: copies share only the record's mutex, with
// which the holders of one stream's copies serialise their work on it. The stream manager keeps
// its own streams and the other participants' streams in records derived from this one.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {

class DataStream {
public:
    static constexpr uint8_t kDefaultPriority = 128;
    // The compression level (value105) of a stream that is not deflated.
    static constexpr uint32_t kNoCompression = 1;

    DataStream() = default;
    virtual ~DataStream() = default;
    DataStream(const DataStream&) = default;
    DataStream& operator=(const DataStream&) = default;

    ParticipantIdentifier source;            // 1
    uint32_t streamId = 0;                   // 3
    uint32_t type = 0;                       // 100, a BCommand::StreamType
    uint8_t priority = kDefaultPriority;     // 101
    // Set: no automatic subscription.
    bool flag102 = false;                    // 102
    // Set: every command starts a new sequence.
    bool flag103 = false;                    // 103
    // Private to one target participant.
    bool isPrivate = false;                  // 104
    // The network side reads it as the compression level: 1 for none, else the deflate level.
    uint32_t value105 = 0;                   // 105
    // The network side keeps the stream's data; such streams are also held back while the
    // router signals congestion.
    bool isCached = false;                   // 106
    // What a subscriber must support.
    uint64_t requiredFeatures = 0;           // 107
    // The request number of the registration that an announcement answers.
    uint32_t requestNumber = 0;              // 250
    uint32_t value108 = 0;                   // 108
    // Own streams: the local processes on whose behalf it was registered (network side only).
    uint32_t ownerProcessMask = 0;
    // Registration flag 240 (network side only).
    bool flag240 = false;
    // Shared by the copies of one record.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
};

} // namespace rdhelper
