/*
 * A ring buffer of 16-bit samples that prefers new sound to old: Write pushes the read index
 * forward when room runs out, and Read takes the oldest samples first. Both share the two indices
 * and m_empty, and nothing here locks, so callers on several threads must serialise their calls.
 */
#include "media/audio/CPCMAudioData.h"

#include <algorithm>
#include <cstring>

namespace rdmultimedia {

// A quarter of a second over all channels: 2 * 48000 >> 2 gives 24000 samples.
CPCMAudioData::CPCMAudioData(uint32_t channels, uint32_t sampleRate)
    : m_capacity((channels * sampleRate) >> 2), m_sampleRate(sampleRate), m_channels(channels)
{
    m_samples = std::make_shared_for_overwrite<int16_t[]>(m_capacity);
}

uint32_t CPCMAudioData::GetAvailable() const
{
    if (m_writeIndex > m_readIndex)
        return m_writeIndex - m_readIndex;
    if (m_writeIndex < m_readIndex)
        return m_capacity - m_readIndex + m_writeIndex;
    // Equal indices mean either drained or full; m_empty tells which, as Write clears it and Read
    // sets it.
    return m_empty ? 0 : m_capacity;
}

void CPCMAudioData::Write(const int16_t* samples, uint32_t count)
{
    if (count > m_capacity)
        return;
    const uint32_t room = m_capacity - GetAvailable();
    // Drops the oldest samples. With capacity 24000, read index 0 and 23000 held, writing 1500
    // finds room for 1000 and moves the read index to 500. The copy below then wraps, 1000 at the
    // end and 500 at the start, so both indices are 500 and the buffer is full.
    if (room < count)
        m_readIndex = uint32_t((uint64_t(count - room) + m_readIndex) % m_capacity);
    int16_t* storage = m_samples.get();
    // An index equal to the capacity is the same place as 0.
    if (m_writeIndex == m_capacity)
        m_writeIndex = 0;
    if (m_writeIndex + count > m_capacity) {
        const uint32_t first = m_capacity - m_writeIndex;
        std::memcpy(storage + m_writeIndex, samples, first * sizeof(int16_t));
        std::memcpy(storage, samples + first, (count - first) * sizeof(int16_t));
        m_writeIndex = count - first;
    } else {
        if (count > 0)
            std::memcpy(storage + m_writeIndex, samples, count * sizeof(int16_t));
        m_writeIndex += count;
    }
    if (count > 0)
        m_empty = false;
}

void CPCMAudioData::WriteWithTimeStamp(const int16_t* samples, uint32_t count, uint64_t timeStampMs)
{
    Write(samples, count);
    m_timeStamp = timeStampMs;
}

uint32_t CPCMAudioData::Read(int16_t* out, uint32_t count)
{
    const uint32_t n = std::min(count, GetAvailable());
    const int16_t* storage = m_samples.get();
    if (m_readIndex == m_capacity)
        m_readIndex = 0;
    if (m_readIndex + n > m_capacity) {
        const uint32_t first = m_capacity - m_readIndex;
        std::memcpy(out, storage + m_readIndex, first * sizeof(int16_t));
        std::memcpy(out + first, storage, (n - first) * sizeof(int16_t));
        m_readIndex = n - first;
    } else {
        if (n > 0)
            std::memcpy(out, storage + m_readIndex, n * sizeof(int16_t));
        m_readIndex += n;
    }
    // Set after a partial read too; it counts only once the indices meet.
    if (n > 0)
        m_empty = true;
    return n;
}

uint64_t CPCMAudioData::GetTimeStampBefore(uint32_t sampleCount) const
{
    // At 48000 Hz stereo this is 96, so 960 samples lie 10 ms back; a remainder below one
    // millisecond is dropped.
    const uint32_t perMillisecond = m_sampleRate * m_channels / 1000;
    // Below 1,000 samples a second there is no whole sample per millisecond to count by.
    if (perMillisecond == 0)
        return m_timeStamp;
    return m_timeStamp - uint64_t(sampleCount / perMillisecond);
}

} // namespace rdmultimedia
