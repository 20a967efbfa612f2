/*
 * Turns packet arrivals into the number of frames the buffer needs. AddPacket measures a packet's
 * delay in takes and feeds its height above the recent minimum to the peak detector, whose slots
 * fill m_delayPeaks: a 0 for each value, overwritten when a peak is reported. UpdatePeakEstimate
 * derives m_peakEstimate from that window, and AddPacket publishes it as m_estimate. The window
 * and m_peakEstimate outlive Reset and OnSenderStatus, so what was learned carries over.
 */
#include "media/audio/JitterEstimatorB.h"

#include "core/Logging.h"
#include "media/stats/HistogramPrinter.h"

#include <boost/format.hpp>

#include <cmath>
#include <optional>

namespace rdmultimedia {

namespace {

// Stamps and take counters are 32-bit counters that may wrap: differences wrap with them.
int32_t Minus(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// NaN fails the comparison and so also becomes 20; the constructor divides by this length.
double UsableFrameLength(double ms) { return ms > 0 && std::isfinite(ms) ? ms : 20.0; }

// Rounds up for whole milliseconds and a whole frame length: at 20 ms, 80 ms gives 99 / 20 = 4 and
// 90 ms gives 109 / 20 = 5.
int32_t CeilFrames(double ms, double frameLength) { return int32_t(std::trunc((ms + frameLength - 1) / frameLength)); }

void ConfigureWindow(SlidingHistogram<int>& window, int capacity)
{
    window.GetHistogram().SetBinWidth(1);
    window.GetHistogram().SetUnit(L"frames");
    window.GetHistogram().Reset();
    window.SetCapacity(capacity);
}

HistogramPrinter<int> DelayFormat()
{
    HistogramPrinter<int> format;
    format.showPercent = true;
    format.showMean = false;
    return format;
}

HistogramPrinter<int> PeakFormat()
{
    HistogramPrinter<int> format;
    format.showPercent = false;
    format.showMean = false;
    return format;
}

} // namespace

// FramesFor reads m_frameLengthMs and the detector takes m_detectorThreshold, so both must stay
// declared ahead of the members built from them. At 20 ms the floor is 5 frames, the ceiling 200,
// the peak threshold 15, the gap 4 and the detector threshold 3.
JitterEstimatorB::JitterEstimatorB(double frameLengthMs)
    : m_frameLengthMs(UsableFrameLength(frameLengthMs)),
      m_estimate(FramesFor(100)),
      m_peakEstimate(FramesFor(100)),
      m_minEstimate(FramesFor(100)),
      m_maxEstimate(FramesFor(4000)),
      m_peakThreshold(FramesFor(300)),
      m_peakGap(FramesFor(80)),
      m_topFraction(3.0 / (60000.0 / m_frameLengthMs)),
      m_peakDecay(std::pow(0.5, m_frameLengthMs / 60000.0)),
      m_peakResetLimit(FramesFor(4000)),
      m_detectorThreshold(FramesFor(60)),
      m_peakDetector(m_detectorThreshold),
      m_lineLimiter([] { return std::wstring(L"Jitter estimator"); })
{
    for (SlidingHistogram<int>* window : {&m_absoluteDelays, &m_relativeDelays, &m_relativeLosslessDelays, &m_stampDeltas})
        ConfigureWindow(*window, kShortWindow);
    ConfigureWindow(m_commonJitterDelays, FramesFor(10000));
    ConfigureWindow(m_minimumDelays, FramesFor(10000));
    ConfigureWindow(m_delayPeaks, FramesFor(60000));
    m_peakDetector.ConnectSample([this](int32_t) { OnDetectorSample(); });
    m_peakDetector.ConnectPeak([this](int32_t peak, uint32_t) { OnDetectorPeak(peak); });
}

int32_t JitterEstimatorB::FramesFor(double ms) const { return CeilFrames(ms, m_frameLengthMs); }

// Moves only the limits; the estimate follows at the next packet. Mode 0 restores the
// constructor's values.
void JitterEstimatorB::SetFewDropsMode(int mode)
{
    if (mode == 1) {
        m_minEstimate = FramesFor(1000);
        m_peakThreshold = FramesFor(2000);
    } else if (mode == 0) {
        m_minEstimate = FramesFor(100);
        m_peakThreshold = FramesFor(300);
    }
}

void JitterEstimatorB::AddPacket(int32_t stamp, int32_t getCount)
{
    if (m_firstPacket) {
        m_baseGetCount = m_lastGetCount = getCount;
        m_baseStamp = m_lastStamp = stamp;
        m_firstPacket = false;
    } else {
        // Positive means late: with base take 10 and base stamp 100, stamp 105 arriving at take 18
        // gives 8 - 5 = 3.
        const int32_t delay = Minus(Minus(getCount, m_baseGetCount), Minus(stamp, m_baseStamp));
        m_absoluteDelays.Push(delay);
        m_commonJitterDelays.Push(delay);
        // Pushed before the minimum is read, so the histogram has a sample and the minimum takes
        // this delay into account.
        m_minimumDelays.Push(delay);
        m_minimumDelay = m_minimumDelays.GetHistogram().Min();
        m_peakDetector.Update(Minus(delay, m_minimumDelay));

        const int32_t takes = Minus(getCount, m_lastGetCount);
        const int32_t delta = Minus(stamp, m_lastStamp);
        // Two takes and a stamp step of 2 since the last packet give 0 here but 1 in the lossless
        // window, which assumes a step of 1.
        m_relativeDelays.Push(Minus(takes, delta));
        m_relativeLosslessDelays.Push(Minus(takes, 1));
        m_stampDeltas.Push(delta);

        // Once false, the flag stays so until Reset or a reported peak within m_peakResetLimit, so
        // the message is tried once per such stretch.
        if (m_gapless) {
            m_gapless = delta == 1;
            if (!m_gapless && rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info &&
                m_lineLimiter.Admit(L"Jitter: ** Unordered packet detected!", rdhelper::LogLevel::Info))
                rdhelper::Log(L"Jitter: ** Unordered packet detected!", rdhelper::LogLevel::Info);
            if (m_increasing)
                m_increasing = delta > 0;
        }
    }
    m_lastGetCount = getCount;
    m_lastStamp = stamp;
    UpdatePeakEstimate();
    m_estimate = m_peakEstimate;
}

void JitterEstimatorB::OnDetectorSample() { m_delayPeaks.Push(0); }

void JitterEstimatorB::OnDetectorPeak(int32_t peak)
{
    // The detector calls the sample slot first, so the newest entry is the 0 of the latest packet.
    // Replacing it keeps one entry per packet, which makes the window's capacity a time span.
    m_delayPeaks.ReplaceNewest(peak);
    if (peak <= m_peakResetLimit)
        m_gapless = m_increasing = true;
}

void JitterEstimatorB::UpdatePeakEstimate()
{
    const Histogram<int>& peaks = m_delayPeaks.GetHistogram();
    if (peaks.GetSampleCount() == 0)
        return;
    const int32_t largest = peaks.Max();
    int64_t x = largest;
    if (largest > m_peakThreshold) {
        ++m_outlierWalks;
        // Over the window's capacity, not its fill: from the first packet on k is the minute's.
        const uint32_t k = uint32_t(std::lround(double(m_delayPeaks.GetWindow().GetCapacity()) * m_topFraction));
        // The largest samples in descending order, whole bins until k + 1 are listed; the walk
        // goes over the bins, as equal neighbours in the list have no gap. The last gap wins:
        // every value above it is an outlier.
        uint64_t listed = 0;
        // At 20 ms k is 3, so four samples are listed. Peaks 40, 38 and 12 among zeros have gaps
        // of 2, 26 and 12; the last two reach m_peakGap and x ends at 0. Peaks 40, 38, 37 and 36
        // have no such gap and x stays 40.
        std::optional<int32_t> above;
        peaks.VisitOccupiedBins(true, [&](const Histogram<int>::Range& bin) {
            const int32_t value = bin.lower.value;
            if (above && int64_t(*above) - value >= m_peakGap)
                x = value;
            above = value;
            listed += bin.count;
            return listed < uint64_t(k) + 1;
        });
        // Discarding outliers stops at the threshold that started the search: an x of 0 becomes 15
        // at 20 ms.
        x = std::max<int64_t>(x, m_peakThreshold);
    }
    x = std::max<int64_t>(x + 1, m_minEstimate);
    // At or above the ceiling the estimate is neither raised nor decayed.
    if (x >= m_maxEstimate)
        return;
    // With x = 16 an estimate of 6 jumps to 19.2; while x stays 16 it then sinks to 17.6 within
    // 3000 packets of 20 ms.
    if (double(x) > m_peakEstimate)
        m_peakEstimate = double(x) * 1.2;
    else
        m_peakEstimate = double(x) * (1 - m_peakDecay) + m_peakEstimate * m_peakDecay;
}

bool JitterEstimatorB::SetStreamInfo(bool lossless, bool ordered)
{
    m_lossless = lossless;
    m_ordered = ordered;
    return m_ordered;
}

void JitterEstimatorB::Reset()
{
    // Holds only until the next AddPacket, which puts m_peakEstimate back in its place.
    m_estimate = FramesFor(100);
    m_firstPacket = true;
    m_absoluteDelays.Clear();
    m_relativeDelays.Clear();
    m_relativeLosslessDelays.Clear();
    m_stampDeltas.Clear();
    m_gapless = m_increasing = true;
}

// Opening starts a new time base with the next packet, so delays measured against the old one are
// cleared. Resetting the detector with a report saves a peak still on hold into m_delayPeaks.
void JitterEstimatorB::OnSenderStatus(bool open)
{
    if (!open)
        return;
    m_firstPacket = true;
    m_minimumDelays.Clear();
    m_commonJitterDelays.Clear();
    m_absoluteDelays.Clear();
    m_relativeDelays.Clear();
    m_relativeLosslessDelays.Clear();
    m_stampDeltas.Clear();
    m_peakDetector.Reset(true);
}

void JitterEstimatorB::LogState(const std::wstring& prefix, const std::wstring& name) const
{
    constexpr int kLevel = rdhelper::LogLevel::Info;
    if (rdhelper::GetLogLevel() > kLevel)
        return;
    const std::wstring q = prefix + L"  ";
    const HistogramPrinter<int> delays = DelayFormat();
    const auto text = [&](const SlidingHistogram<int>& window) { return delays.Print(window.GetHistogram()); };
    using boost::wformat;
    rdhelper::Log(wformat(L"%sJitter estimator %s (Latest stamp = %s)----------------------") % prefix % name % m_lastStamp,
                  kLevel);
    rdhelper::Log(wformat(L"%sStream info: Lossless=%d, Ordered=%d") % q % int(m_lossless) % int(m_ordered), kLevel);
    rdhelper::Log(wformat(L"%sStamps: Gapless=%d, Increasing=%d, Deltas: %s") % q % int(m_gapless) % int(m_increasing) %
                      text(m_stampDeltas),
                  kLevel);
    rdhelper::Log(wformat(L"%sAbsolute delays: %s") % q % text(m_absoluteDelays), kLevel);
    rdhelper::Log(wformat(L"%sRelative delays: %s") % q % text(m_relativeDelays), kLevel);
    rdhelper::Log(wformat(L"%sRelative lossless delays: %s") % q % text(m_relativeLosslessDelays), kLevel);
    rdhelper::Log(wformat(L"%sJitter mode: %s") % q % L"Peak mode", kLevel);
    // Boost.Format prints an argument by its own type, so %f accepts the histogram text here.
    rdhelper::Log(wformat(L"%sDelays for common jitter: %f") % q % text(m_commonJitterDelays), kLevel);
    rdhelper::Log(wformat(L"%sDelay peaks: %s") % q % PeakFormat().Print(m_delayPeaks.GetHistogram()), kLevel);
    rdhelper::Log(wformat(L"%sJitter: %f") % q % m_estimate, kLevel);
}

} // namespace rdmultimedia
