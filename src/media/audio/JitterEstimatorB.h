// How many frames of delay the adaptive jitter buffer needs. Fed the stamp of every received
// frame with the buffer's take counter at its arrival, it measures each frame's delay against the
// playback clock, finds the delay peaks above the last 10 s minimum, and keeps a smoothed
// estimate from the largest peaks of the last minute: up at once with 20 % headroom, down with a
// half-life of 60 s of packets. Called only under the jitter buffer's lock.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "media/audio/PeakDetector.h"
#include "media/stats/SlidingHistogram.h"

#include <cstdint>
#include <string>

namespace rdmultimedia {

class JitterEstimatorB {
public:
    static constexpr int kShortWindow = 500;

    // frameLengthMs must be positive; a length of 0 or less counts as 20 ms.
    explicit JitterEstimatorB(double frameLengthMs);

    // 1: few drops (a higher floor and threshold), 0: normal; other values change nothing.
    void SetFewDropsMode(int mode);
    void AddPacket(int32_t stamp, int32_t getCount);
    double GetEstimate() const { return m_estimate; }
    bool SetStreamInfo(bool lossless, bool ordered);
    void Reset();
    void OnSenderStatus(bool open);
    void LogState(const std::wstring& prefix, const std::wstring& name) const;

    // Frames that cover ms milliseconds.
    int32_t FramesFor(double ms) const;

    int32_t GetMinEstimate() const { return m_minEstimate; }
    int32_t GetMaxEstimate() const { return m_maxEstimate; }
    int32_t GetPeakThreshold() const { return m_peakThreshold; }
    int32_t GetPeakGap() const { return m_peakGap; }
    int32_t GetDetectorThreshold() const { return m_detectorThreshold; }
    double GetPeakDecay() const { return m_peakDecay; }
    double GetPeakEstimate() const { return m_peakEstimate; }
    bool IsGapless() const { return m_gapless; }
    bool IsIncreasing() const { return m_increasing; }
    const SlidingHistogram<int>& GetDelayPeaks() const { return m_delayPeaks; }
    const SlidingHistogram<int>& GetMinimumDelays() const { return m_minimumDelays; }
    // How often the largest peak passed the threshold and the outliers were looked for.
    uint64_t GetOutlierWalkCount() const { return m_outlierWalks; }

private:
    void OnDetectorSample();
    void OnDetectorPeak(int32_t peak);
    void UpdatePeakEstimate();
    void ClearStreamWindows();

    const double m_frameLengthMs;
    bool m_firstPacket = true;
    int32_t m_baseGetCount = 0;
    int32_t m_baseStamp = 0;
    int32_t m_lastGetCount = 0;
    int32_t m_lastStamp = 0;
    bool m_gapless = true;
    bool m_increasing = true;
    bool m_lossless = true;
    bool m_ordered = true;
    double m_estimate;
    double m_peakEstimate;
    int32_t m_minimumDelay = 0;
    int32_t m_minEstimate;
    const int32_t m_maxEstimate;
    int32_t m_peakThreshold;
    const int32_t m_peakGap;
    const double m_topFraction;
    const double m_peakDecay;
    const int32_t m_peakResetLimit;
    const int32_t m_detectorThreshold;

    SlidingHistogram<int> m_absoluteDelays;
    SlidingHistogram<int> m_relativeDelays;
    SlidingHistogram<int> m_relativeLosslessDelays;
    SlidingHistogram<int> m_stampDeltas;
    SlidingHistogram<int> m_commonJitterDelays;
    SlidingHistogram<int> m_minimumDelays;
    SlidingHistogram<int> m_delayPeaks;
    PeakDetector m_peakDetector;

    uint64_t m_outlierWalks = 0;
    rdhelper::LogRepeatLimiter m_lineLimiter;
};

} // namespace rdmultimedia
