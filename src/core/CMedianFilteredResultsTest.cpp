#include "core/CMedianFilteredResultsTest.h"

#include <algorithm>

namespace rdhelper {

namespace {

// Confidence by the number of samples that pass the filter.
constexpr std::array<uint32_t, CMedianFilteredResultsTest::WindowSize + 1> ConfidenceByCount = {
    0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

} // namespace

BandwidthTestResult CMedianFilteredResultsTest::GetResult() const
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

uint32_t CMedianFilteredResultsTest::GetSampleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

// Samples beyond eight times the median either way are outliers; the rest are averaged.
void CMedianFilteredResultsTest::AddSample(uint32_t sample)
{
    std::array<uint32_t, WindowSize> samples;
    uint32_t n = 0;
    {
        std::lock_guard lock(m_mutex);
        m_samples[m_next] = sample;
        m_next = (m_next + 1) % WindowSize;
        m_count = std::min(m_count + 1, WindowSize);
        n = m_count;
        const uint32_t oldest = n < WindowSize ? 0 : m_next;
        for (uint32_t i = 0; i < n; ++i)
            samples[i] = m_samples[(oldest + i) % WindowSize];
    }

    BandwidthTestResult result{GetTestId(), 0, 0};
    std::sort(samples.begin(), samples.begin() + n);
    const uint32_t median = samples[n / 2];
    const uint32_t lower = median / 8;
    const uint32_t upper = median * 8;
    uint32_t count = 0;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (lower < samples[i] && samples[i] < upper) {
            ++count;
            sum += samples[i];
        }
    }
    result.confidence = ConfidenceByCount[count];
    result.value = count != 0 ? sum / count : 0;

    std::lock_guard lock(m_mutex);
    m_result = result;
}

} // namespace rdhelper
