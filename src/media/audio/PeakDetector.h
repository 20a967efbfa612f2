// Finds the peaks of a series of delays: a value that rises above the running minimum is held
// for as many further values as it exceeds the threshold, and when no larger one came meanwhile
// it is reported with the number of values of its excursion. The jitter estimator feeds it one
// delay per packet and keeps the reported peaks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace rdmultimedia {

class PeakDetector {
public:
    using SampleSlot = std::function<void(int32_t value)>;
    using PeakSlot = std::function<void(int32_t peak, uint32_t values)>;

    explicit PeakDetector(int32_t threshold = 0) : m_threshold(threshold) {}

    void SetThreshold(int32_t threshold) { m_threshold = threshold; }
    int32_t GetThreshold() const { return m_threshold; }
    void ConnectSample(SampleSlot slot) { m_onSample = std::move(slot); }
    void ConnectPeak(PeakSlot slot) { m_onPeak = std::move(slot); }

    void Update(int32_t value);
    // Reports a pending peak when reporting is asked for, then forgets the excursion.
    void Reset(bool report);
    void Finish() { Reset(true); }

private:
    void Clear();

    int32_t m_threshold;
    SampleSlot m_onSample;
    PeakSlot m_onPeak;
    std::optional<int32_t> m_maximum;
    std::optional<int32_t> m_minimum;
    int64_t m_hold = 0;
    uint32_t m_values = 0;
    bool m_armed = false;
};

} // namespace rdmultimedia
