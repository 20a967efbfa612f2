// One event of a received voice stream for the jitter traces: its type (frame arrived, sender on
// or off, reset, mute, tick), the time of day in microseconds and a number of the producer's (the
// frame's stamp). Written by the jitter recorder as a text line or in 13 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace rdmultimedia {

struct JitterRecord {
    enum Type : uint8_t {
        kUndefined = 0,
        kPut = 1,
        kSenderOn = 2,
        kSenderOff = 3,
        kPipelineReset = 4,
        kPipelineMissing = 5,
        kPipelineDuplicate = 6,
        kMute = 7,
        kTickFetch = 100,
        kTickReset = 101,
    };
    static constexpr uint32_t kBinarySize = 13;

    uint8_t type = kUndefined;
    int64_t time = 0;
    uint32_t value = 0;

    // "Ud", "Put", … or "Na" for a type without a name.
    const char* TypeName() const;
    // "\n", the name right-aligned in 4, "\t", the value in 10, "\t", the time in 18, "\t".
    std::string ToText() const;
    // Type, value and time, little-endian, into the first 13 bytes; a shorter buffer is left alone.
    void WriteBinary(uint8_t* buffer, uint32_t length) const;
};

} // namespace rdmultimedia
