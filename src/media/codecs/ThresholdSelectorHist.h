// Learns the energy threshold of the microphone's noise gate: collects the level of every sample
// in a sliding histogram, splits it into a noise class and a voice class with Otsu's method once
// per 6400 levels (or 3201 levels after voice began), and moves the threshold slowly towards the
// split point: a lower candidate by a third of the distance, a higher one by a twentieth.
// With "MultiMedia\AudioNoisegateLogging" it writes the histogram and its markers to the log.
#pragma once

#include "media/codecs/SlidingEnergyHistogram.h"
#include "media/stats/Histogram.h"
#include "media/stats/HistogramPrinter.h"

#include <cstdint>

namespace rdmultimedia {

class IThresholdSelector {
public:
    // Returns the current threshold.
    virtual float AddSample(float energy, bool voiceActive) = 0;
    virtual void Reset() = 0;
    virtual ~IThresholdSelector() = default;
};

class ThresholdSelectorHist : public IThresholdSelector {
public:
    static constexpr float kResetThreshold = 35.0f;
    static constexpr int kCapacity = 6400;
    static constexpr int kBins = 200;
    static constexpr float kRange = 125.0f;
    static constexpr float kBinWidth = kRange / kBins;

    // The result of a split: the threshold in energy units, the distance of the class means in
    // bins and the separability.
    struct Split {
        float threshold = 0;
        float distance = 0;
        float separability = 0;
    };

    ThresholdSelectorHist();
    ThresholdSelectorHist(const ThresholdSelectorHist&) = delete;
    ThresholdSelectorHist& operator=(const ThresholdSelectorHist&) = delete;

    float AddSample(float energy, bool voiceActive) override;
    // Back to 35.0; the collected energies stay.
    void Reset() override;

    static Split SplitHistogram(const SlidingEnergyHistogram& energies);
    const SlidingEnergyHistogram& GetEnergies() const { return m_Energies; }
    const Histogram<double>& GetLogHistogram() const { return m_LogHistogram; }

private:
    void Evaluate();
    void LogLine(const std::wstring& text) const;

    float m_Threshold = 0;
    float m_SmoothedThreshold = 0;
    uint32_t m_SampleCount = 0;
    SlidingEnergyHistogram m_Energies;
    Histogram<double> m_LogHistogram;
    HistogramPrinter<double> m_Printer;
    uint32_t m_ActiveCount = 0;
    bool m_VoiceSeen = false;
    int32_t m_Logging = 0;
};

} // namespace rdmultimedia
