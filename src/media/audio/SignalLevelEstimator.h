// The per-sample level meter of the noise gate: a DC-blocking filter, then the mean magnitude
// over a moving window of about 1/30 s, in decibels. The window is a ring of fixed size, so a
// sample costs a few operations and no allocation.
#pragma once

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class SignalLevelEstimator {
public:
    explicit SignalLevelEstimator(uint32_t sampleRate);
    SignalLevelEstimator(const SignalLevelEstimator&) = delete;
    SignalLevelEstimator& operator=(const SignalLevelEstimator&) = delete;

    // The capture gain, 0.0 to 1.0, that the level is to be compensated for.
    void SetInputGain(float gain) { m_InputGain = gain; }
    // 20·log10(1 / (g + 0.02)) dB, at most that of g = 0.02 (20·log10(50)).
    float GetGainCompensation() const;
    // The level in dB once the window is full and its mean is not 0, else 0.
    float Level(int16_t sample);

    uint32_t GetWindowLength() const { return m_Length; }

private:
    std::unique_ptr<uint16_t[]> m_Window;
    const uint32_t m_Length;
    uint32_t m_Next = 0;
    uint32_t m_Filled = 0;
    uint64_t m_Sum = 0;
    float m_PreviousInput = 0;
    float m_PreviousOutput = 0;
    float m_InputGain = 1.0f;
};

} // namespace rdmultimedia
