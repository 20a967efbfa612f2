/*
 * Derives a noise-gate threshold from the distribution of recent energy levels. AddSample stores
 * each level and returns the current threshold; once enough levels are in, it calls Evaluate,
 * which has SplitHistogram find the best split, moves the threshold if the two classes lie far
 * enough apart, and empties the collection for the next round. Logging keeps a histogram of its
 * own and has no influence on the threshold.
 */
#include "media/codecs/ThresholdSelectorHist.h"

#include "core/Logging.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <cmath>

namespace rdmultimedia {

namespace {

constexpr uint32_t kSamplesPerEvaluation = 6400;
constexpr uint32_t kActiveSamplesPerEvaluation = 3200;
constexpr float kCandidateOffset = 4.0f;
constexpr float kMinDistance = 8.0f;
constexpr const wchar_t* kLogFormat = L"VoIP: NoiseGate: Energy samples: %s";
constexpr const wchar_t* kSeparatedMarks =
    L"UUU   ^^^   UUU   ^^^   UUU   ^^^   UUU   ^^^   UUU   ^^^   UUU   ^^^   UUU   ^^^   UUU   ^^^   ";

} // namespace

ThresholdSelectorHist::ThresholdSelectorHist() : m_Energies(kCapacity, kBins, kRange)
{
    Reset();
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        m_Logging = settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_AudioNoisegateLogging);
    if (m_Logging != 0) {
        m_LogHistogram.SetLowerBound(0.0);
        m_LogHistogram.SetUpperBound(kRange);
        m_LogHistogram.SetBinWidth(kBinWidth);
        m_LogHistogram.Reset();
        m_Printer.densityDiagram = true;
    }
}

void ThresholdSelectorHist::Reset()
{
    m_Threshold = m_SmoothedThreshold = kResetThreshold;
    m_SampleCount = 0;
    m_ActiveCount = 0;
}

float ThresholdSelectorHist::AddSample(float energy, bool voiceActive)
{
    m_Energies.Add(energy);
    if (m_Logging != 0)
        m_LogHistogram.Add(double(energy));
    ++m_SampleCount;
    if (voiceActive) {
        m_VoiceSeen = true;
        // Once voice has been seen, quiet levels count too, so the shorter limit measures the time
        // since voice began, not the amount of voice.
        ++m_ActiveCount;
    } else if (m_VoiceSeen) {
        ++m_ActiveCount;
    }
    // Evaluation comes before the return, so the level that triggers it already gets the moved
    // threshold.
    if (m_SampleCount > kSamplesPerEvaluation || m_ActiveCount > kActiveSamplesPerEvaluation)
        Evaluate();
    return m_Threshold;
}

void ThresholdSelectorHist::LogLine(const std::wstring& text) const
{
    if (m_Logging != 0 && rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info)
        rdhelper::Log(boost::wformat(kLogFormat) % text, rdhelper::LogLevel::Info);
}

void ThresholdSelectorHist::Evaluate()
{
    // The level is tested here as well as in LogLine because the text would otherwise be rendered
    // before LogLine could discard it.
    if (m_Logging != 0 && rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info)
        LogLine(m_Printer.Print(m_LogHistogram));
    const Split split = SplitHistogram(m_Energies);
    const float candidate = split.threshold - kCandidateOffset;
    if (m_Logging != 0 && rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info)
        LogLine(m_Printer.PrintMarked(m_LogHistogram, candidate, L"*"));
    if (split.distance > kMinDistance) {
        const float s = m_SmoothedThreshold;
        // From 35, a candidate of 26 gives (26 + 70) / 3 = 32, while one of 46 gives (46 + 665) /
        // 20 = 35.55. With classes 8 bins apart or less the old threshold stays.
        const float next = s > candidate ? (candidate + 2 * s) / 3 : (candidate + 19 * s) / 20;
        m_SmoothedThreshold = m_Threshold = next;
    }
    if (m_Logging != 0 && rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info) {
        LogLine(m_Printer.PrintMarked(m_LogHistogram, m_SmoothedThreshold, L"|"));
        LogLine(m_Printer.PrintMarked(m_LogHistogram, split.distance, L"d"));
        LogLine(m_Printer.PrintMarked(m_LogHistogram, split.separability, L"v"));
        if (split.distance > kMinDistance)
            LogLine(kSeparatedMarks);
    }
    m_SampleCount = 0;
    m_Energies.Reset();
    if (m_Logging != 0)
        m_LogHistogram.Clear();
    m_ActiveCount = 0;
    m_VoiceSeen = false;
}

// Tries each bin as the upper end of the lower class and keeps the one with the largest
// between-class variance, here scaled by n squared. Two levels in bin 10 and two in bin 50 give
// means 10 and 50, b = 2 * 2 * 1600 = 6400, distance 40 and threshold 10 * 0.625 = 6.25. Bins 11
// to 49 only tie, so the lowest wins.
ThresholdSelectorHist::Split ThresholdSelectorHist::SplitHistogram(const SlidingEnergyHistogram& energies)
{
    const uint32_t n = energies.GetCount();
    const float total = energies.GetSum();
    const int32_t* counts = energies.GetHistogram();
    uint32_t w = 0;
    float s = 0;
    float best = 0;
    int bestBin = 0;
    Split split;
    for (int i = 0; i < energies.GetBinCount(); ++i) {
        w += uint32_t(counts[i]);
        if (w == 0)
            continue;
        // The upper class is empty from here on and its mean would divide by zero. If all levels
        // share one bin, the loop ends with a distance of 0 and Evaluate changes nothing.
        if (w == n)
            break;
        s += float(counts[i]) * float(i);
        const float m0 = s / float(w);
        const float m1 = (total - s) / float(n - w);
        const float b = float(uint64_t(w) * (n - w)) * (m0 - m1) * (m0 - m1);
        if (b > best) {
            // A lower class with its mean at bin 1 or below reports no distance, so near-silent
            // input does not move the threshold.
            split.distance = m0 > 1 ? m1 - m0 : 0;
            split.separability = std::sqrt(b) * 2.2f / float(n);
            bestBin = i;
            best = b;
        }
    }
    split.threshold = float(bestBin) * kBinWidth;
    return split;
}

} // namespace rdmultimedia
