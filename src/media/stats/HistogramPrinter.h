// Writes a histogram as the one line of text that every voice statistics report logs: a header
// with the sample count and the mean, then either its entries ("#[0,10)=25.0%, ") or a density
// diagram of one symbol per bin. The options are a plain record that owners copy and adjust.
#pragma once

#include "media/stats/Histogram.h"

#include <string>
#include <type_traits>

namespace rdmultimedia {

template <class T>
struct HistogramPrinter {
    // An entry is listed only when its share of the samples is at least this.
    double minShare = 0.0;
    bool showMean = true;
    // Counts as percentages of the sample count, down to 0.05 %.
    bool showPercent = true;
    // Every bin of the span, empty ones too, when the span has at most kMaxListedBins bins.
    bool showEmptyBins = false;
    bool showOpenRanges = true;
    std::wstring unit;
    // Entries by bin number, after a legend naming the first occupied bin's range.
    bool binNumbers = false;
    bool densityDiagram = false;

    static constexpr uint32_t kMaxListedBins = 20;

    std::wstring Print(const Histogram<T>& histogram) const;
    // The density line with markerText under the bin of value and blanks elsewhere, so that it
    // lines up under the density line of the same histogram.
    std::wstring PrintMarked(const Histogram<T>& histogram, T value, const std::wstring& markerText) const
        requires std::is_floating_point_v<T>;

private:
    void AppendHeader(std::wstring& out, const Histogram<T>& histogram) const;
    void AppendCount(std::wstring& out, uint32_t count, uint32_t samples) const;
    void AppendEntry(std::wstring& out, const HistogramRange<T>& range, uint32_t samples, bool unitBins) const;
    void AppendStandardForm(std::wstring& out, const Histogram<T>& histogram) const;
    // Calls cell(index, count) for every bin of the span in order.
    template <class Cell>
    void AppendDensity(std::wstring& out, const Histogram<T>& histogram, Cell&& cell) const;
};

extern template struct HistogramPrinter<int>;
extern template struct HistogramPrinter<double>;

} // namespace rdmultimedia
