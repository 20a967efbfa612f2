// A PCM audio format named by four integers: what codecs, the voice sender and the remote-audio
// paths keep, what the audio back end turns into a stream description, and the key of the audio
// driver's ordered maps.
#pragma once

#include <cstdint>

namespace rdmultimedia {

// The layout the sound back end opens a stream with.
struct AudioStreamDescription {
    enum class SampleFormat : uint8_t {
        Unsupported = 0,
        S16LE = 1, // signed 16-bit, little-endian, the program's only PCM
    };

    double sampleRate = 0;
    SampleFormat format = SampleFormat::Unsupported;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0; // all channels of one sample instant
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

struct AudioFormat {
    static constexpr uint32_t kKindDefault = 1;
    static constexpr uint32_t kKindRemoteAudio = 2;

    uint32_t sampleRate = 0;
    uint32_t bitsPerSample = 0;
    uint32_t channels = 0;
    uint32_t kind = kKindDefault;

    bool operator==(const AudioFormat& other) const = default;
    // Kind first, then rate, channels and bits: the first difference decides.
    bool operator<(const AudioFormat& other) const;

    AudioStreamDescription ToStreamDescription() const;
};

} // namespace rdmultimedia
