// How strong one frequency is in a recording of 16-bit samples: what the voice tests look for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rdtest {

// The strength of `frequency` in the samples (Goertzel), relative to full scale.
inline double ToneLevel(const std::vector<int16_t>& samples, double frequency, uint32_t rate = 16000)
{
    const double w = 2 * M_PI * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (const int16_t sample : samples) {
        const double s = sample / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return samples.empty() ? 0 : 2 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

} // namespace rdtest
