#include "media/stats/HistogramStatistics.h"

#include <cmath>
#include <limits>
#include <optional>

namespace rdmultimedia {

template <class T>
int32_t Percentile(const Histogram<T>& histogram, double p, bool includeMissing)
{
    constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
    const uint32_t missing = histogram.GetMissingCount();
    const uint32_t all = histogram.GetSampleCount();
    const uint32_t n = includeMissing ? all : all - std::min(missing, all);
    if (n == 0)
        return kLargest;
    double share = includeMissing ? double(missing) / n : 0.0;
    if (includeMissing && p <= share)
        return std::numeric_limits<int32_t>::min();
    // Walks the bins in place, underflow first and overflow last: the jitter buffer asks twice
    // per take, and a list of the bins would be an allocation each time.
    std::optional<int32_t> found;
    const auto reaches = [&](const typename Histogram<T>::Range& bin) {
        share += double(bin.count) / n;
        if (bin.count == 0 || share < p)
            return false;
        if (!bin.upper.defined) {
            found = kLargest;
            return true;
        }
        const double upper = double(bin.upper.value) - 1;
        if (!(upper > double(std::numeric_limits<int32_t>::min())))
            found = std::numeric_limits<int32_t>::min();
        else
            found = upper >= double(kLargest) ? kLargest : int32_t(std::floor(upper));
        return true;
    };
    if (histogram.HasLowerBound() && reaches(histogram.GetBelowRange()))
        return *found;
    histogram.VisitOccupiedBins(false, [&](const auto& bin) { return !reaches(bin); });
    if (found)
        return *found;
    if (histogram.HasUpperBound() && reaches(histogram.GetAboveRange()))
        return *found;
    return kLargest;
}

template int32_t Percentile<int>(const Histogram<int>&, double, bool);
template int32_t Percentile<double>(const Histogram<double>&, double, bool);

} // namespace rdmultimedia
