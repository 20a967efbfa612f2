/*
 * Measures loudness sample by sample: each sample passes a one-pole filter, its magnitude enters a
 * ring, and a running integer sum yields the window's mean without rescanning it.
 */
#include "media/audio/SignalLevelEstimator.h"

#include <algorithm>
#include <cmath>

namespace rdmultimedia {

namespace {

constexpr float kDcPole = 0.996f;
constexpr float kMinGain = 0.02f;

} // namespace

SignalLevelEstimator::SignalLevelEstimator(uint32_t sampleRate)
    : m_Window(new uint16_t[std::max(sampleRate / 30, 1u)]), m_Length(std::max(sampleRate / 30, 1u))
{
}

float SignalLevelEstimator::GetGainCompensation() const
{
    // NaN, infinite and negative gains are treated as the smallest.
    if (!(m_InputGain >= kMinGain) || !std::isfinite(m_InputGain))
        return 20.0f * std::log10(1.0f / kMinGain);
    return 20.0f * std::log10(1.0f / (m_InputGain + kMinGain));
}

float SignalLevelEstimator::Level(int16_t sample)
{
    const float x = float(sample);
    // The clamp keeps the magnitude at 32768 or below, which fits the window's 16-bit entries.
    const float y = std::clamp(kDcPole * (x - m_PreviousInput + m_PreviousOutput), -32768.0f, 32767.0f);
    m_PreviousInput = x;
    m_PreviousOutput = y;
    const uint16_t magnitude = uint16_t(std::fabs(y));
    if (m_Filled == m_Length)
        m_Sum -= m_Window[m_Next];
    else
        ++m_Filled;
    m_Window[m_Next] = magnitude;
    m_Sum += magnitude;
    m_Next = m_Next + 1 == m_Length ? 0 : m_Next + 1;
    // A sum of 0 has no logarithm. At 48000 Hz the first level comes with sample 1600; a mean of
    // 1000 gives 60 dB.
    if (m_Filled < m_Length || m_Sum == 0)
        return 0.0f;
    return 20.0f * std::log10(float(m_Sum) / float(m_Length));
}

} // namespace rdmultimedia
