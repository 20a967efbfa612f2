// Figures computed from a histogram's bins: a percentile and the summary (minimum, maximum, mean,
// standard deviation). The jitter buffer's reports and the box statistics read them.
#pragma once

#include "media/stats/Histogram.h"

#include <cstdint>

namespace rdmultimedia {

// The upper bound - 1 of the first bin, walked from the lowest (below range first, above range
// last), at which the running share of the samples reaches p (0 … 1). The largest int for an
// empty histogram, for the above range and for a p never reached; the smallest int when missing
// samples are included and p is at most their share.
template <class T>
int32_t Percentile(const Histogram<T>& histogram, double p, bool includeMissing);

// Minimum, maximum, mean, and the standard deviation over the bin midpoints weighted by counts.
template <class T>
typename Histogram<T>::Summary Statistics(const Histogram<T>& histogram)
{
    return histogram.GetMinMaxMeanStdDev();
}

extern template int32_t Percentile<int>(const Histogram<int>&, double, bool);
extern template int32_t Percentile<double>(const Histogram<double>&, double, bool);

} // namespace rdmultimedia
