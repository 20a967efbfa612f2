#include "media/stats/HistogramStatistics.h"

#include <cmath>
#include <limits>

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
    for (const auto& bin : histogram.ListBins(true, false, std::nullopt)) {
        share += double(bin.count) / n;
        if (bin.count == 0 || share < p)
            continue;
        if (!bin.upper.defined)
            return kLargest;
        const double upper = double(bin.upper.value) - 1;
        if (!(upper > double(std::numeric_limits<int32_t>::min())))
            return std::numeric_limits<int32_t>::min();
        return upper >= double(kLargest) ? kLargest : int32_t(std::floor(upper));
    }
    return kLargest;
}

template int32_t Percentile<int>(const Histogram<int>&, double, bool);
template int32_t Percentile<double>(const Histogram<double>&, double, bool);

} // namespace rdmultimedia
