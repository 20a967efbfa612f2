#include "media/stats/HistogramPrinter.h"

#include <cwchar>
#include <stdexcept>

namespace rdmultimedia {

namespace {

template <class... Args>
void AppendFormatted(std::wstring& out, const wchar_t* format, Args... args)
{
    wchar_t buffer[64];
    const int written = std::swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), format, args...);
    if (written > 0)
        out.append(buffer, size_t(written));
}

void AppendBound(std::wstring& out, int value)
{
    AppendFormatted(out, L"%d", value);
}

void AppendBound(std::wstring& out, double value)
{
    AppendFormatted(out, L"%g", value);
}

template <class T>
void AppendRange(std::wstring& out, const HistogramRange<T>& range)
{
    if (range.lower.defined) {
        out += L'[';
        AppendBound(out, range.lower.value);
    } else {
        out += L"(-inf";
    }
    out += L',';
    if (range.upper.defined) {
        AppendBound(out, range.upper.value);
    } else {
        out += L"inf";
    }
    out += L')';
}

void AppendCountSymbol(std::wstring& out, uint32_t count, uint32_t samples)
{
    if (count == 0) {
        out += L'.';
        return;
    }
    const uint64_t tenths = uint64_t(count) * 10 / samples;
    if (tenths >= 1) {
        if (count == samples)
            out += L'A';
        else
            AppendFormatted(out, L"%d", int(tenths));
        return;
    }
    out += uint64_t(count) * 100 / samples > 1 ? L'o' : L':';
}

} // namespace

template <class T>
void HistogramPrinter<T>::AppendHeader(std::wstring& out, const Histogram<T>& histogram) const
{
    out += L"Histogram ";
    if (!unit.empty()) {
        out += L"(in ";
        out += unit;
        out += L')';
    }
    AppendFormatted(out, L"(#samples=%d)", int(histogram.GetSampleCount()));
    out += L": ";
    if (histogram.GetUndefinedCount() != 0) {
        out += L"#undefined=";
        AppendCount(out, histogram.GetUndefinedCount(), histogram.GetSampleCount());
        out += L", ";
    }
    if (showMean)
        AppendFormatted(out, L"avg=%lf, ", histogram.GetMean());
}

template <class T>
void HistogramPrinter<T>::AppendCount(std::wstring& out, uint32_t count, uint32_t samples) const
{
    if (showPercent) {
        const double percent = double(count) * 100.0 / double(samples);
        if (percent >= 0.05) {
            AppendFormatted(out, L"%0.1lf%%", percent);
            return;
        }
    }
    AppendFormatted(out, L"%d", int(count));
}

template <class T>
void HistogramPrinter<T>::AppendEntry(std::wstring& out, const HistogramRange<T>& range, uint32_t samples,
                                      bool unitBins) const
{
    const bool lower = range.lower.defined;
    const bool upper = range.upper.defined;
    if (binNumbers) {
        if (lower && upper)
            AppendFormatted(out, L"#b%d=", int(range.index));
        else
            out += lower ? L"#above=" : upper ? L"#below=" : L"#all=";
    } else if (lower && upper) {
        out += L'#';
        if (unitBins) {
            AppendBound(out, range.lower.value);
        } else {
            out += L'[';
            AppendBound(out, range.lower.value);
            out += L',';
            AppendBound(out, range.upper.value);
            out += L')';
        }
        out += L'=';
    } else if (lower) {
        out += L"#[";
        AppendBound(out, range.lower.value);
        out += L",inf)=";
    } else if (upper) {
        out += L"#(-inf,";
        if (unitBins) {
            AppendBound(out, T(range.upper.value - 1));
            out += L"]=";
        } else {
            AppendBound(out, range.upper.value);
            out += L")=";
        }
    } else {
        out += L"#(-inf,inf)=";
    }
    AppendCount(out, range.count, samples);
}

template <class T>
void HistogramPrinter<T>::AppendStandardForm(std::wstring& out, const Histogram<T>& histogram) const
{
    const uint32_t samples = histogram.GetSampleCount();
    if (binNumbers) {
        if (const auto first = histogram.GetFirstOccupiedBin()) {
            AppendFormatted(out, L"bin[%d]=", int(first->index));
            AppendRange(out, *first);
            out += L", ";
        }
    }
    bool unitBins = false;
    if constexpr (std::is_integral_v<T>)
        unitBins = histogram.GetBinWidth() == 1;
    for (const HistogramRange<T>& range : histogram.GetBins(showOpenRanges, showEmptyBins, kMaxListedBins)) {
        // Without samples the share is not a number and the comparison fails.
        if (!(double(range.count) / double(samples) >= minShare))
            continue;
        const size_t before = out.size();
        try {
            AppendEntry(out, range, samples, unitBins);
            out += L", ";
        } catch (const std::out_of_range&) {
            out.resize(before);
        }
    }
}

template <class T>
template <class Cell>
void HistogramPrinter<T>::AppendDensity(std::wstring& out, const Histogram<T>& histogram, Cell&& cell) const
{
    out += L"Range ";
    AppendRange(out, histogram.GetSpanRange());
    out += L" DD: ";
    for (const HistogramRange<T>& range : histogram.GetBins(false, true, std::nullopt))
        cell(range.index, range.count);
}

template <class T>
std::wstring HistogramPrinter<T>::Print(const Histogram<T>& histogram) const
{
    std::wstring out;
    out.reserve(160);
    AppendHeader(out, histogram);
    if (densityDiagram) {
        const uint32_t samples = histogram.GetSampleCount();
        AppendDensity(out, histogram, [&](int32_t, uint32_t count) { AppendCountSymbol(out, count, samples); });
    } else {
        AppendStandardForm(out, histogram);
    }
    return out;
}

template <class T>
std::wstring HistogramPrinter<T>::PrintMarked(const Histogram<T>& histogram, T value, const std::wstring& markerText) const
    requires std::is_floating_point_v<T>
{
    std::wstring out;
    AppendHeader(out, histogram);
    const int32_t marked = histogram.BinOf(value);
    AppendDensity(out, histogram, [&](int32_t index, uint32_t) {
        if (index == marked)
            out += markerText;
        else
            out += L' ';
    });
    return out;
}

template struct HistogramPrinter<int>;
template struct HistogramPrinter<double>;

} // namespace rdmultimedia
