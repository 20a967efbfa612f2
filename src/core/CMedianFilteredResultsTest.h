// The common base of the link-quality tests: a window of the latest samples and, from it, a mean
// of the samples near the median with a confidence that grows with their number.
#pragma once

#include "core/IBandwidthTest.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace rdhelper {

class CBandwidthEstimator;

class CMedianFilteredResultsTest : public IBandwidthTest {
public:
    static constexpr uint32_t WindowSize = 16;

    // The estimator owns the test and outlives it; the test sends through it.
    explicit CMedianFilteredResultsTest(CBandwidthEstimator& estimator) : m_estimator(&estimator) {}

    BandwidthTestResult GetResult() const override;

    void AddSample(uint32_t sample);
    bool HasResult() const { return GetResult().confidence != 0; }
    uint32_t GetSampleCount() const;

protected:
    CBandwidthEstimator& Estimator() const { return *m_estimator; }

private:
    CBandwidthEstimator* m_estimator;
    mutable std::mutex m_mutex;
    // A ring: m_next is where the next sample goes, the oldest once the window is full.
    std::array<uint32_t, WindowSize> m_samples{};
    uint32_t m_count = 0;
    uint32_t m_next = 0;
    BandwidthTestResult m_result;
};

} // namespace rdhelper
