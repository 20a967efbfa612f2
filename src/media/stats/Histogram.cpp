/*
 * Samples are counted in bins of equal width, kept in an ordered map that holds just the bins a
 * sample has reached. Samples outside the optional bounds go to two open ranges, undefined ones to
 * a count of their own. Add and Remove find the place through Slot and keep the total and the sum
 * in step with it. Changing the width or a bound moves the bounds to bin edges but leaves stored
 * bins alone, so set these up before the first sample, or call Reset afterwards.
 */
#include "media/stats/Histogram.h"

#include "media/stats/HistogramPrinter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rdmultimedia {

namespace {

// The sum of an integer histogram saturates: a value of 2^31 weighted 2^32 times, as a counter
// reports it, would overflow the 64-bit sum.
void HistogramAddWeighted(int64_t& sum, int64_t value, uint32_t weight, bool subtract)
{
    const __int128 product = __int128(value) * weight;
    const __int128 result = subtract ? __int128(sum) - product : __int128(sum) + product;
    sum = result > std::numeric_limits<int64_t>::max()   ? std::numeric_limits<int64_t>::max()
          : result < std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::min()
                                                         : int64_t(result);
}

void HistogramAddWeighted(double& sum, double value, uint32_t weight, bool subtract)
{
    sum += subtract ? -(value * weight) : value * weight;
}

int32_t ClampToIndex(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t FloorIndex(int value, int width)
{
    if (width == 1)
        return value;
    int32_t quotient = value / width;
    // Integer division rounds towards zero, so negative values need a step down: -7 / 5 gives -1,
    // but -7 belongs to bin -2, from -10 to -5.
    if (value % width != 0 && value < 0)
        --quotient;
    return quotient;
}

int32_t FloorIndex(double value, double width)
{
    const double index = std::floor(value / width);
    // Converting a double outside the int32 range to an integer is undefined, so such indexes end
    // at the limits; NaN goes to the lowest.
    if (std::isnan(index) || index <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (index >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(index);
}

// The number of the first bin that starts at or above value.
int32_t CeilIndex(double value, double width)
{
    const double index = std::ceil(value / width);
    // One above the minimum, because Align subtracts 1 from the result. The negated test also
    // catches NaN.
    if (!(index > double(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min() + 1;
    return ClampToIndex(int64_t(std::min(index, double(std::numeric_limits<int32_t>::max()))));
}

// Min and Max answer in 32-bit integers also for double histograms whose bins lie beyond them.
int32_t SaturatedInt32(double value)
{
    if (!(value > double(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

int32_t SaturatedInt32(int value) { return value; }

int BoundOf(int64_t index, int width)
{
    // The product is formed in 64 bits and then cut to the range of int, so the outermost bins may
    // be narrower than the width.
    return int(std::clamp<int64_t>(index * width, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double BoundOf(int64_t index, double width)
{
    return double(index) * width;
}

template <class T>
bool IsUndefined(T value)
{
    if constexpr (std::is_floating_point_v<T>)
        return std::isnan(value);
    else
        return false;
}

} // namespace

template <class T>
Histogram<T>::Histogram() : m_width(1)
{
}

template <class T>
void Histogram<T>::SetBinWidth(T width)
{
    // A width of zero or less has no bins.
    if (width > 0)
        m_width = width;
    Align();
}

template <class T>
void Histogram<T>::SetLowerBound(T bound)
{
    m_below.upper = bound;
    Align();
}

template <class T>
void Histogram<T>::SetUpperBound(T bound)
{
    m_above.lower = bound;
    Align();
}

// Bounds move outwards to whole bins, so that no bin is split between counted and open. With width
// 5, a lower bound of 7 becomes 5 (bin 1) and an upper bound of 12 becomes 15 (bin 2).
template <class T>
void Histogram<T>::Align()
{
    if (HasLowerBound()) {
        m_lowerBin = BinOf(m_below.upper.value);
        m_below.upper = BinRange(m_lowerBin).lower;
    }
    if (HasUpperBound()) {
        const T bound = m_above.lower.value;
        // The upper bound is exclusive, so the last bin is the one that holds bound - 1: with
        // width 5 a bound of 10 gives bin 1 and stays 10. The minimum is tested first because
        // subtracting 1 from it would overflow.
        if constexpr (std::is_integral_v<T>)
            m_upperBin = bound == std::numeric_limits<T>::min() ? bound : FloorIndex(bound - 1, m_width);
        else
            m_upperBin = CeilIndex(bound, m_width) - 1;
        m_above.lower = BinRange(m_upperBin).upper;
    }
}

template <class T>
void Histogram<T>::Reset()
{
    Align();
    Clear();
}

template <class T>
void Histogram<T>::Clear()
{
    m_all.count = 0;
    m_undefined.count = 0;
    m_below.count = 0;
    m_above.count = 0;
    m_bins.clear();
    m_sum = 0;
    m_addsSincePruning = 0;
}

template <class T>
int32_t Histogram<T>::BinOf(T value) const
{
    return FloorIndex(value, m_width);
}

template <class T>
typename Histogram<T>::Range Histogram<T>::BinRange(int32_t index) const
{
    Range range;
    range.index = index;
    range.lower = BoundOf(index, m_width);
    range.upper = BoundOf(int64_t(index) + 1, m_width);
    return range;
}

// A value equal to the lower bound belongs to the bins, one equal to the upper bound to the open
// range above. index is written only when null is returned.
template <class T>
typename Histogram<T>::Range* Histogram<T>::Slot(T value, int32_t& index)
{
    if (HasLowerBound() && value < m_below.upper.value)
        return &m_below;
    if (HasUpperBound() && value >= m_above.lower.value)
        return &m_above;
    index = BinOf(value);
    return nullptr;
}

template <class T>
void Histogram<T>::Add(T value, uint32_t weight)
{
    if (IsUndefined(value)) {
        m_undefined.count += weight;
        m_all.count += weight;
        return;
    }
    int32_t index = 0;
    if (Range* open = Slot(value, index)) {
        open->count += weight;
    } else {
        const auto [bin, made] = m_bins.try_emplace(index);
        if (made)
            bin->second = BinRange(index);
        bin->second.count += weight;
    }
    m_all.count += weight;
    HistogramAddWeighted(m_sum, Sum(value), weight, false);
    // Remove leaves emptied bins in the map, and a long-running window of samples would pile them
    // up; after every kAddsPerPruning adds they are swept out.
    if (++m_addsSincePruning >= kAddsPerPruning) {
        m_addsSincePruning = 0;
        std::erase_if(m_bins, [](const auto& entry) { return entry.second.count == 0; });
    }
}

template <class T>
void Histogram<T>::Add(const OptionalValue<T>& value)
{
    if (value.defined) {
        Add(value.value);
        return;
    }
    ++m_undefined.count;
    ++m_all.count;
}

template <class T>
void Histogram<T>::Remove(T value, uint32_t weight)
{
    if (IsUndefined(value)) {
        const uint32_t removed = std::min(weight, m_undefined.count);
        m_undefined.count -= removed;
        m_all.count -= std::min(removed, m_all.count);
        return;
    }
    int32_t index = 0;
    Range* range = Slot(value, index);
    if (!range) {
        const auto bin = m_bins.find(index);
        if (bin == m_bins.end())
            return;
        range = &bin->second;
    }
    // No more is taken than the range holds: removing weight 5 where 3 are counted takes 3 and
    // lowers the sum by 3 times the value. The value must be one that was added: at width 5 the
    // bins do not tell 6 from 7, but the sum does.
    const uint32_t removed = std::min(weight, range->count);
    range->count -= removed;
    m_all.count -= std::min(removed, m_all.count);
    HistogramAddWeighted(m_sum, Sum(value), removed, true);
}

template <class T>
void Histogram<T>::RemoveSampleSlow(const OptionalValue<T>& sample)
{
    if (sample.defined) {
        Remove(sample.value);
        return;
    }
    if (m_undefined.count == 0)
        return;
    --m_undefined.count;
    m_all.count -= std::min(1u, m_all.count);
}

// Works on bin edges, not samples: at width 5, a single sample 12 gives 10 here and 14 from Max.
// Samples in the open ranges are left out, and with no occupied bin the result is the largest
// int32.
template <class T>
int32_t Histogram<T>::Min() const
{
    for (const auto& [index, bin] : m_bins)
        if (bin.count > 0)
            return SaturatedInt32(bin.lower.value);
    return std::numeric_limits<int32_t>::max();
}

template <class T>
int32_t Histogram<T>::Max() const
{
    for (auto bin = m_bins.rbegin(); bin != m_bins.rend(); ++bin)
        if (bin->second.count > 0)
            return SaturatedInt32(bin->second.upper.value - 1);
    return std::numeric_limits<int32_t>::min();
}

template <class T>
void Histogram<T>::ListExtremeSamples(bool fromTop, uint32_t n, std::vector<T>& out) const
{
    const size_t wanted = out.size() + n;
    if (n == 0)
        return;
    auto list = [&](const Range& bin) {
        // Whole bins are appended, each sample as its bin's lower edge, so more than n may be
        // added: with n = 3 and bins of 2 and 4 samples, 6 values are appended.
        out.insert(out.end(), bin.count, bin.lower.value);
        return out.size() >= wanted;
    };
    if (fromTop) {
        for (auto bin = m_bins.rbegin(); bin != m_bins.rend(); ++bin)
            if (bin->second.count > 0 && list(bin->second))
                return;
    } else {
        for (const auto& [index, bin] : m_bins)
            if (bin.count > 0 && list(bin))
                return;
    }
}

template <class T>
double Histogram<T>::GetMean() const
{
    const uint32_t defined = m_all.count - std::min(m_undefined.count, m_all.count);
    // m_sum includes the samples of the open ranges, so they stay in the divisor; undefined ones
    // are in neither. Without a defined sample the result is the smallest positive normal double,
    // not 0.
    if (defined == 0)
        return std::numeric_limits<double>::min();
    return double(m_sum) / double(defined);
}

template <class T>
typename Histogram<T>::Summary Histogram<T>::GetMinMaxMeanStdDev() const
{
    Summary summary;
    summary.minimum = std::numeric_limits<int32_t>::max();
    summary.maximum = std::numeric_limits<int32_t>::min();
    summary.mean = GetMean();
    double weighted = 0;
    double counted = 0;
    for (const auto& [index, range] : m_bins) {
        if (range.count == 0)
            continue;
        const Range bounds = BinRange(index);
        const double lower = double(bounds.lower.value);
        const double upper = double(bounds.upper.value);
        summary.minimum = std::min(summary.minimum, int32_t(lower));
        summary.maximum = std::max(summary.maximum, int32_t(upper - 1));
        // Each sample is taken at the middle of its bin's integers: the bin from 10 to 15 gives
        // (10 + 15 - 1) / 2 = 12.
        const double centre = (lower + upper - 1) / 2;
        weighted += double(range.count) * (centre - summary.mean) * (centre - summary.mean);
        counted += double(range.count);
    }
    summary.standardDeviation = counted > 0 ? std::sqrt(weighted / counted) : 0.0;
    return summary;
}

// A bounded side reaches to its bound even where no sample lies; an open side ends at the
// outermost occupied bin. With no bounds and no samples the answer is 0 and -1, and last below
// first means that there are no bins.
template <class T>
std::pair<int32_t, int32_t> Histogram<T>::GetSpan() const
{
    int32_t first = 0;
    int32_t last = -1;
    if (HasLowerBound()) {
        first = m_lowerBin;
    } else {
        const auto bin = std::find_if(m_bins.begin(), m_bins.end(), [](const auto& e) { return e.second.count > 0; });
        if (bin != m_bins.end())
            first = bin->first;
    }
    if (HasUpperBound()) {
        last = m_upperBin;
    } else {
        const auto bin = std::find_if(m_bins.rbegin(), m_bins.rend(), [](const auto& e) { return e.second.count > 0; });
        if (bin != m_bins.rend())
            last = bin->first;
    }
    return {first, last};
}

template <class T>
typename Histogram<T>::Range Histogram<T>::GetSpanRange() const
{
    const auto [first, last] = GetSpan();
    Range range;
    range.index = first;
    if (last >= first) {
        range.lower = BinRange(first).lower;
        range.upper = BinRange(last).upper;
    }
    return range;
}

template <class T>
std::optional<typename Histogram<T>::Range> Histogram<T>::GetFirstOccupiedBin() const
{
    for (const auto& [index, bin] : m_bins)
        if (bin.count > 0)
            return bin;
    return std::nullopt;
}

template <class T>
std::vector<typename Histogram<T>::Range> Histogram<T>::GetBins(bool includeOpenRanges, bool contiguous,
                                                               std::optional<uint32_t> maxBins) const
{
    std::vector<Range> list;
    if (includeOpenRanges && HasLowerBound())
        list.push_back(m_below);
    const auto [first, last] = GetSpan();
    // Counted in 64 bits, as a span from the lowest to the highest index is 2^32 bins long. A span
    // longer than maxBins falls back to the occupied bins, which keeps the list short when two
    // samples lie far apart.
    const int64_t spanBins = int64_t(last) - int64_t(first) + 1;
    if (contiguous && (!maxBins || spanBins <= int64_t(*maxBins))) {
        auto stored = m_bins.lower_bound(first);
        for (int64_t index = first; index <= last; ++index) {
            if (stored != m_bins.end() && stored->first == index)
                list.push_back((stored++)->second);
            else
                list.push_back(BinRange(int32_t(index)));
        }
    } else {
        for (const auto& [index, bin] : m_bins)
            if (bin.count > 0)
                list.push_back(bin);
    }
    if (includeOpenRanges && HasUpperBound())
        list.push_back(m_above);
    return list;
}

template <class T>
std::wstring Histogram<T>::ToString() const
{
    HistogramPrinter<T> printer;
    printer.unit = m_unit;
    return printer.Print(*this);
}

// The member templates are defined in this source file, so these two lines provide the code for
// int and double; another element type needs a line of its own.
template class Histogram<int>;
template class Histogram<double>;

} // namespace rdmultimedia
