// Counts the samples of one voice statistic (intervals, delays, arrival counts, gate energies) in
// bins of a fixed width, with optional bounds that gather the values outside them in two open
// ranges. Only occupied bins are stored; HistogramPrinter writes a histogram as one log line.
#pragma once

#include "media/stats/OptionalValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace rdmultimedia {

// One range of a histogram: a bin [lower, upper), or an open range without one of its bounds.
template <class T>
struct HistogramRange {
    OptionalValue<T> lower;
    OptionalValue<T> upper;
    uint32_t count = 0;
    int32_t index = 0;
};

template <class T>
class Histogram {
public:
    using Range = HistogramRange<T>;
    // Empty bins are dropped from the map once per this many adds, so that a statistic whose
    // values wander and are removed again keeps a small map.
    static constexpr uint32_t kAddsPerPruning = 100;

    Histogram();

    void SetUnit(const std::wstring& unit) { m_unit = unit; }
    const std::wstring& GetUnit() const { return m_unit; }
    void SetBinWidth(T width);
    T GetBinWidth() const { return m_width; }
    void SetLowerBound(T bound);
    void SetUpperBound(T bound);
    void SetLowerRange(T limit) { SetLowerBound(limit); }
    void SetUpperRange(T limit) { SetUpperBound(limit); }
    bool HasLowerBound() const { return m_below.upper.defined; }
    bool HasUpperBound() const { return m_above.lower.defined; }

    // Aligns the bounds to whole bins (the lower one down, the upper one up) and empties the
    // histogram.
    void Reset();
    // Removes every sample; width, unit and bounds stay.
    void Clear();

    void Add(T value) { Add(value, 1); }
    void Add(T value, uint32_t weight);
    void Add(const OptionalValue<T>& value);
    void Remove(T value, uint32_t weight = 1);
    void AddWeighted(T value, uint32_t weight) { Add(value, weight); }
    void RemoveWeighted(T value, uint32_t weight) { Remove(value, weight); }
    // The slots of a sliding window: a sample without a value is counted apart.
    // The per-packet path of the sliding windows: a value of an existing unit bin is counted
    // here, inline; everything else takes the general path.
    void AddSample(const OptionalValue<T>& sample)
    {
        if (!FastCount(sample, true))
            Add(sample);
    }
    void RemoveSample(const OptionalValue<T>& sample)
    {
        if (!FastCount(sample, false))
            RemoveSampleSlow(sample);
    }

    // Every sample entered, with or without a value, inside or outside the bounds.
    uint32_t GetSampleCount() const { return m_all.count; }
    uint32_t GetUndefinedCount() const { return m_undefined.count; }
    uint32_t GetMissingCount() const { return m_undefined.count; }
    double Mean() const { return GetMean(); }
    // The lowest occupied bin's lower bound (the largest int when none) and the highest occupied
    // bin's upper bound - 1 (the smallest int when none); the open ranges take no part.
    int32_t Min() const;
    int32_t Max() const;
    // The mean of the samples that hold a value; the smallest positive normal double when none does.
    double GetMean() const;

    // Over the occupied bins: the lowest bin's lower bound (the largest int when none), the
    // highest bin's upper bound - 1 (the smallest int when none), the mean, and the population
    // standard deviation of the bin centres (0 when none).
    struct Summary {
        int32_t minimum = 0;
        int32_t maximum = 0;
        double mean = 0;
        double standardDeviation = 0;
    };
    Summary GetMinMaxMeanStdDev() const;

    const Range& GetBelowRange() const { return m_below; }
    const Range& GetAboveRange() const { return m_above; }
    int32_t BinOf(T value) const;
    Range BinRange(int32_t index) const;

    // The first and last bin to show: the bounds' bins where bounds are set, else the occupied
    // bins' extremes, else (0, -1). Empty when last < first.
    std::pair<int32_t, int32_t> GetSpan() const;
    Range GetSpanRange() const;
    std::optional<Range> GetFirstOccupiedBin() const;
    // The below range first (with includeOpenRanges and a lower bound), then every bin of the span
    // when contiguous and the span has at most maxBins bins, else the occupied bins, then the
    // above range (with includeOpenRanges and an upper bound).
    std::vector<Range> GetBins(bool includeOpenRanges, bool contiguous, std::optional<uint32_t> maxBins) const;
    std::pair<int32_t, int32_t> GetOccupiedRange() const { return GetSpan(); }
    std::vector<Range> ListBins(bool includeOpenRanges, bool fillGaps, std::optional<uint32_t> limit) const
    {
        return GetBins(includeOpenRanges, fillGaps, limit);
    }
    // The occupied bins' values from the top (or the bottom), one entry per sample, whole bins at
    // a time, until at least n entries are listed; appended to out so that a caller can reuse it.
    void ListExtremeSamples(bool fromTop, uint32_t n, std::vector<T>& out) const;
    // Calls visit(bin) for the occupied bins from the top (or the bottom) until it returns false.
    template <class Visit>
    void VisitOccupiedBins(bool fromTop, Visit&& visit) const
    {
        if (fromTop) {
            for (auto bin = m_bins.rbegin(); bin != m_bins.rend(); ++bin)
                if (bin->second.count > 0 && !visit(bin->second))
                    return;
        } else {
            for (const auto& entry : m_bins)
                if (entry.second.count > 0 && !visit(entry.second))
                    return;
        }
    }
    // The bins the map holds, empty ones not yet pruned included.
    size_t GetStoredBinCount() const { return m_bins.size(); }

    // The histogram in the default printer options with its unit.
    std::wstring ToString() const;
    std::wstring ToText() const { return ToString(); }

private:
    using Sum = std::conditional_t<std::is_integral_v<T>, int64_t, double>;

    bool FastCount(const OptionalValue<T>& sample, bool add)
    {
        if constexpr (std::is_integral_v<T>) {
            if (!sample.defined || m_width != 1 || HasLowerBound() || HasUpperBound() ||
                (add && m_addsSincePruning + 1 >= kAddsPerPruning))
                return false;
            const auto bin = m_bins.find(sample.value);
            if (bin == m_bins.end() || (!add && bin->second.count == 0) || (add && bin->second.count == UINT32_MAX))
                return false;
            Sum sum = 0;
            if (add ? __builtin_add_overflow(m_sum, Sum(sample.value), &sum)
                    : __builtin_sub_overflow(m_sum, Sum(sample.value), &sum))
                return false;
            m_sum = sum;
            if (add) {
                ++bin->second.count;
                ++m_all.count;
                ++m_addsSincePruning;
            } else {
                --bin->second.count;
                m_all.count -= m_all.count ? 1 : 0;
            }
            return true;
        } else {
            (void)sample;
            (void)add;
            return false;
        }
    }
    void RemoveSampleSlow(const OptionalValue<T>& sample);

    // Where a value goes: the below or above range, or the bin of this index.
    Range* Slot(T value, int32_t& index);
    void Align();

    std::wstring m_unit;
    T m_width;
    Range m_all;
    Range m_undefined;
    Range m_below;
    Range m_above;
    int32_t m_lowerBin = 0;
    int32_t m_upperBin = -1;
    std::map<int32_t, Range> m_bins;
    Sum m_sum = 0;
    uint32_t m_addsSincePruning = 0;
};

extern template class Histogram<int>;
extern template class Histogram<double>;

} // namespace rdmultimedia
