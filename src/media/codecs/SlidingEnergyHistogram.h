// The energy window of the noise gate's threshold selector: the bin numbers of the last N levels
// in a ring of fixed size and their histogram, so that adding a level is constant time and
// allocates nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class SlidingEnergyHistogram {
public:
    SlidingEnergyHistogram(int capacity, int binCount, float maximumValue);
    SlidingEnergyHistogram(const SlidingEnergyHistogram&) = delete;
    SlidingEnergyHistogram& operator=(const SlidingEnergyHistogram&) = delete;

    // Levels below 0 (and NaN) go to bin 0, those at the maximum or above to the last bin.
    void Add(float level);
    void Reset();

    int BinOf(float level) const;
    // Values held, the sum of their bin numbers, and the counts per bin.
    uint32_t GetCount() const { return m_Size; }
    float GetSum() const { return float(m_Sum); }
    const int32_t* GetHistogram() const { return m_Histogram.get(); }
    int GetBinCount() const { return m_BinCount; }
    float GetMaximumValue() const { return m_MaximumValue; }

private:
    std::unique_ptr<uint16_t[]> m_Window;
    uint32_t m_Oldest = 0;
    uint32_t m_Size = 0;
    const int m_BinCount;
    std::unique_ptr<int32_t[]> m_Histogram;
    const uint32_t m_Capacity;
    const float m_MaximumValue;
    const float m_BinsPerUnit;
    uint32_t m_Sum = 0;
};

} // namespace rdmultimedia
