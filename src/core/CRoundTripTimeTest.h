// Measures the round-trip time to the far end: small numbered probes that the far end echoes,
// timed against the send times of the latest probes.
#pragma once

#include "core/CMedianFilteredResultsTest.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace rdhelper {

class CRoundTripTimeTest : public CMedianFilteredResultsTest {
public:
    static constexpr uint32_t TestId = 2;
    static constexpr uint32_t IntervalMilliseconds = 2000;
    // Probes whose send time is kept; a reply to an older one is ignored.
    static constexpr uint32_t SentProbesKept = 20;

    explicit CRoundTripTimeTest(CBandwidthEstimator& estimator) : CMedianFilteredResultsTest(estimator) {}

    void SendProbe() override;
    void HandleProbe(const BandwidthProbeRecord& probe) override;
    void HandleReply(const BandwidthProbeRecord& reply) override;
    uint32_t GetTestId() const override { return TestId; }
    uint32_t GetInterval() const override { return IntervalMilliseconds; }
    bool ShouldContinue() const override { return true; }

private:
    struct SentProbe {
        uint32_t sequence = 0;
        // Monotonic microseconds.
        uint64_t sentAt = 0;
    };

    std::mutex m_sentMutex;
    uint32_t m_sequence = 0;
    // A ring: m_next is where the next entry goes, the oldest once it is full.
    std::array<SentProbe, SentProbesKept> m_sent{};
    uint32_t m_sentCount = 0;
    uint32_t m_next = 0;
};

} // namespace rdhelper
