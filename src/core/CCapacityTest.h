// Measures the capacity of the path to the far end: a burst of padded probes whose first and last
// arrival the far end times; the rate follows from the bytes between them. Stops for good once a
// low capacity is established, so that slow links are not loaded with bursts.
#pragma once

#include "core/CMedianFilteredResultsTest.h"

#include <atomic>
#include <cstdint>

namespace rdhelper {

class CCapacityTest : public CMedianFilteredResultsTest {
public:
    static constexpr uint32_t TestId = 1;
    static constexpr uint32_t IntervalMilliseconds = 5000;
    static constexpr uint32_t BurstSize = 10;
    static constexpr uint32_t BurstSizeWithResult = 20;
    // Values from 1 to this (kbit/s) over at least two samples end the test.
    static constexpr uint32_t LowCapacityKbits = 127;

    CCapacityTest(CBandwidthEstimator& estimator, uint32_t packetSize, uint32_t packetOverhead);

    void SendProbe() override;
    void HandleProbe(const BandwidthProbeRecord& probe) override;
    void HandleReply(const BandwidthProbeRecord& reply) override;
    uint32_t GetTestId() const override { return TestId; }
    uint32_t GetInterval() const override { return IntervalMilliseconds; }
    bool ShouldContinue() const override;

private:
    const uint32_t m_packetSize;
    const uint32_t m_packetOverhead;
    // Monotonic microseconds of the first and the last probe of the latest burst received.
    std::atomic<uint64_t> m_firstArrival{0};
    std::atomic<uint64_t> m_lastArrival{0};
};

} // namespace rdhelper
