// Test sound for the codec tests: a chirp, and how well a decoded signal matches it once the
// codec's delay is found.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rdtest::media {

// A sweep from `from` to `to` Hz over `samples` samples at `rate`, at about a quarter of full scale.
inline std::vector<int16_t> Chirp(uint32_t rate, size_t samples, double from = 300, double to = 2500)
{
    std::vector<int16_t> out(samples);
    const double seconds = double(samples) / rate;
    for (size_t i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        const double phase = 2 * M_PI * (from * t + (to - from) * t * t / (2 * seconds));
        out[i] = int16_t(8000 * std::sin(phase));
    }
    return out;
}

// The best normalised correlation of `decoded` with `original` over delays of 0 to `maxDelay`
// samples, measured on the samples after `skip` (the codec's start-up).
inline double BestCorrelation(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded, size_t maxDelay,
                              size_t skip)
{
    double best = -1;
    for (size_t delay = 0; delay <= maxDelay; ++delay) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = skip; i + delay < decoded.size() && i < original.size(); ++i) {
            const double x = original[i], y = decoded[i + delay];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

} // namespace rdtest::media
