#include "media/audio/AudioLevelMeter.h"

#include <algorithm>
#include <cmath>

namespace rdmultimedia {

namespace {

constexpr float kLevelMeterDcPole = 0.996f;
constexpr float kLevelMeterMinGain = 0.02f;

} // namespace

AudioLevelMeter::AudioLevelMeter(uint32_t sampleRate)
    : m_Capacity(sampleRate / 30 + 1), m_Window(new int32_t[m_Capacity]())
{
}

float AudioLevelMeter::GetGainDb() const
{
    // Compared in single precision, so that a gain of 0.02 is not taken as below it. A gain that
    // is no finite number would give no level at all.
    const float x = m_Gain >= kLevelMeterMinGain && std::isfinite(m_Gain) ? 1.0f / (m_Gain + kLevelMeterMinGain) : 1.0f / kLevelMeterMinGain;
    return 20.0f * std::log10(x);
}

float AudioLevelMeter::ProcessSample(int16_t sample)
{
    const int32_t x = sample;
    const float filtered = float(x + m_PreviousOutput - m_PreviousInput) * kLevelMeterDcPole;
    // Truncated toward zero, then clamped; the float compare keeps a far value from overflowing.
    const int32_t y = int32_t(std::clamp(filtered, -32768.0f, 32767.0f));
    m_PreviousOutput = y;
    m_PreviousInput = x;
    const int32_t magnitude = y < 0 ? -y : y;
    if (m_Filled == m_Capacity)
        m_Sum -= m_Window[m_Next];
    else
        ++m_Filled;
    m_Window[m_Next] = magnitude;
    m_Sum += magnitude;
    m_Next = m_Next + 1 == m_Capacity ? 0 : m_Next + 1;
    if (m_Filled < m_Capacity)
        return 0.0f;
    const int32_t mean = m_Sum / int32_t(m_Filled);
    return mean == 0 ? 0.0f : 20.0f * std::log10(float(mean));
}

} // namespace rdmultimedia
