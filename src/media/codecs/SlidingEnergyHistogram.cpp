/*
 * Keeps the ring, the counts per bin and the sum of bin numbers in step by changing all three
 * whenever a level enters or leaves.
 */
#include "media/codecs/SlidingEnergyHistogram.h"

#include <algorithm>

namespace rdmultimedia {

// Bin counts stop at 65536 because the ring stores bin numbers in 16 bits.
SlidingEnergyHistogram::SlidingEnergyHistogram(int capacity, int binCount, float maximumValue)
    : m_Window(new uint16_t[std::max(capacity, 1)]), m_BinCount(std::clamp(binCount, 1, 65536)),
      m_Histogram(new int32_t[std::clamp(binCount, 1, 65536)]), m_Capacity(uint32_t(std::max(capacity, 1))),
      m_MaximumValue(maximumValue), m_BinsPerUnit(float(m_BinCount) / maximumValue)
{
    Reset();
}

int SlidingEnergyHistogram::BinOf(float level) const
{
    const float scaled = m_BinsPerUnit * level;
    // Compared before the cast: a float outside int's range (or NaN) has no int value.
    if (!(scaled >= 1.0f))
        return 0;
    if (scaled >= float(m_BinCount - 1))
        return m_BinCount - 1;
    // With 200 bins up to 125, a level of 36 scales by 1.6 to 57.6 and lands in bin 57.
    return int(scaled);
}

void SlidingEnergyHistogram::Add(float level)
{
    const int bin = BinOf(level);
    // A full ring gives up its oldest entry first; the new bin then takes the slot this frees.
    if (m_Size >= m_Capacity) {
        const uint16_t oldest = m_Window[m_Oldest];
        --m_Histogram[oldest];
        m_Sum -= oldest;
        m_Oldest = (m_Oldest + 1) % m_Capacity;
        --m_Size;
    }
    m_Window[(m_Oldest + m_Size) % m_Capacity] = uint16_t(bin);
    ++m_Size;
    ++m_Histogram[bin];
    m_Sum += uint32_t(bin);
}

void SlidingEnergyHistogram::Reset()
{
    std::fill(m_Histogram.get(), m_Histogram.get() + m_BinCount, 0);
    m_Oldest = 0;
    m_Size = 0;
    m_Sum = 0;
}

} // namespace rdmultimedia
