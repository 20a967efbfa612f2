// A ring of a quarter of a second of 16-bit PCM samples of one format, with a time stamp: where
// remote audio arrives in blocks of one size and leaves in blocks of another (the player, the
// capture processor, the sample-rate converter). It never blocks and never grows: a write that
// does not fit drops the oldest samples. No lock: its users serialise their calls.
#pragma once

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class CPCMAudioData {
public:
    // Room for 250 ms: channels × sampleRate / 4 samples.
    CPCMAudioData(uint32_t channels, uint32_t sampleRate);

    // A block larger than the whole ring is refused; otherwise the oldest samples make room.
    void Write(const int16_t* samples, uint32_t count);
    // Write, then take the stamp (also when the write was refused).
    void WriteWithTimeStamp(const int16_t* samples, uint32_t count, uint64_t timeStampMs);
    // Up to count of the oldest samples; returns how many.
    uint32_t Read(int16_t* out, uint32_t count);
    uint32_t GetAvailable() const;
    // The stamp of the sound sampleCount samples before the last timed write's end.
    uint64_t GetTimeStampBefore(uint32_t sampleCount) const;

    uint32_t GetSampleRate() const { return m_sampleRate; }
    uint32_t GetChannels() const { return m_channels; }
    uint32_t GetCapacity() const { return m_capacity; }
    uint64_t GetTimeStamp() const { return m_timeStamp; }

private:
    std::shared_ptr<int16_t[]> m_samples;
    uint32_t m_writeIndex = 0;
    uint32_t m_readIndex = 0;
    uint32_t m_capacity;
    // Tells an empty ring from a full one when the two indices are equal.
    bool m_empty = true;
    uint32_t m_sampleRate;
    uint32_t m_channels;
    uint64_t m_timeStamp = 0;
};

} // namespace rdmultimedia
