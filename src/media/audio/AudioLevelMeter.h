// The level of a stream of 16-bit samples in dB: a DC-blocking high-pass filter, then the integer
// mean magnitude over the last sample rate ÷ 30 + 1 filtered samples. The noise gate measures every
// captured sample with it and the received-voice monitor the played ones. The window is a ring of
// fixed size, so a sample costs a few operations and no allocation. A plain value, owned by its user.
#pragma once

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class AudioLevelMeter {
public:
    explicit AudioLevelMeter(uint32_t sampleRate);
    AudioLevelMeter(const AudioLevelMeter&) = delete;
    AudioLevelMeter& operator=(const AudioLevelMeter&) = delete;

    // The level after this sample: 0 until the window is full and while its mean is 0, else
    // 20·log10(mean), at most that of full scale (about 90.3 dB).
    float ProcessSample(int16_t sample);
    float AddSample(int16_t sample) { return ProcessSample(sample); }

    // The capture gain the level is to be corrected for; 1.0 at start.
    void SetGain(float gain) { m_Gain = gain; }
    // 20·log10(1 / (gain + 0.02)) dB; a gain below 0.02, or not a finite number, gives
    // 20·log10(50), about 33.98 dB.
    float GetGainDb() const;

    // Values the window holds when full.
    uint32_t GetWindowSize() const { return m_Capacity; }

private:
    const uint32_t m_Capacity;
    std::unique_ptr<int32_t[]> m_Window;
    uint32_t m_Next = 0;
    uint32_t m_Filled = 0;
    int32_t m_Sum = 0; // at most 32768 × the window, far below 2^31 for any audio rate
    int32_t m_PreviousInput = 0;
    int32_t m_PreviousOutput = 0;
    float m_Gain = 1.0f;
};

// The same meter under the names the gate and the playback monitor were written with.
using SignalLevelEstimator = AudioLevelMeter;
using LevelMeter = AudioLevelMeter;

} // namespace rdmultimedia
