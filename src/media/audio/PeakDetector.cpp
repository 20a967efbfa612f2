/*
 * Follows one excursion at a time: Update raises the maximum and counts down its hold, and when
 * the hold runs out or Reset is called, Clear starts afresh before the peak slot runs.
 */
#include "media/audio/PeakDetector.h"

#include <algorithm>

namespace rdmultimedia {

void PeakDetector::Update(int32_t value)
{
    ++m_values;
    if (m_onSample)
        m_onSample(value);
    m_minimum = m_minimum ? std::min(*m_minimum, value) : value;
    if (!m_maximum || value > *m_maximum) {
        m_maximum = value;
        // 64-bit: delays may lie anywhere in the 32-bit range.
        m_hold = int64_t(value) - m_threshold;
        // Only a maximum above twice the minimum can end an excursion, so a steady delay is not a
        // peak.
        if (int64_t(*m_maximum) > 2 * int64_t(*m_minimum))
            m_armed = true;
        return;
    }
    // With threshold 3, the values 0, 8 and five more not above 8 take the hold from 5 to 0 and
    // report peak 8 with 7 values.
    --m_hold;
    if (m_hold > 0 || !m_armed)
        return;
    const int32_t peak = *m_maximum;
    const uint32_t values = m_values;
    Clear();
    if (peak >= m_threshold && m_onPeak)
        m_onPeak(peak, values);
}

void PeakDetector::Reset(bool report)
{
    const bool pending = m_maximum && *m_maximum >= m_threshold && m_hold >= 0 && m_armed;
    const int32_t peak = m_maximum.value_or(0);
    const uint32_t values = m_values;
    Clear();
    if (report && pending && m_onPeak)
        m_onPeak(peak, values);
}

void PeakDetector::Clear()
{
    m_maximum.reset();
    m_minimum.reset();
    m_hold = 0;
    m_values = 0;
    m_armed = false;
}

} // namespace rdmultimedia
