// The test-pattern camera's pictures as a screenshot shows them: where they are, the frame number
// their counter reads and how near they are to the pattern.
#pragma once

#include "platform/camera/TestPatternCamera.h"
#include "app/RemoteControlRun.h"
#include "support/PpmPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace rdtest {

using rdplatform::TestPatternCamera;

// The pattern's picture k in 8-bit RGB, by the BT.601 mapping of its studio-range YUV.
struct PatternRgb {
    explicit PatternRgb(uint64_t k) : yuyv(TestPatternCamera::kStride * TestPatternCamera::kHeight)
    {
        TestPatternCamera::Render(k, yuyv.data());
    }
    uint32_t At(uint32_t x, uint32_t y) const
    {
        const uint8_t* pair = yuyv.data() + y * TestPatternCamera::kStride + (x & ~1u) * 2;
        const double luma = 1.164 * (pair[(x & 1) * 2] - 16), u = pair[1] - 128.0, v = pair[3] - 128.0;
        const auto clamp = [](double c) { return uint32_t(std::clamp(std::lround(c), 0L, 255L)); };
        return clamp(luma + 1.596 * v) << 16 | clamp(luma - 0.813 * v - 0.391 * u) << 8 | clamp(luma + 2.018 * u);
    }
    std::vector<uint8_t> yuyv;
};

inline uint32_t ColourDistance(uint32_t a, uint32_t b)
{
    uint32_t most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, uint32_t(std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff))));
    return most;
}

// Where the view's picture holds the pattern: the top left and width of each place whose row shows
// the pattern's eight colour bars side by side, equally wide, left to right.
inline std::vector<Box> PatternsIn(const PpmPicture& shot)
{
    // The bars' colours below where picture 0 has its box.
    const PatternRgb bars(0);
    constexpr uint32_t kBarsRow = 300;
    // The white bar apart from the window's light grey; the others within the codec's reach.
    constexpr uint32_t kNearWhite = 10, kNear = 48;
    const uint32_t white = bars.At(40, kBarsRow);
    const auto isWhite = [&](int x, int y) { return ColourDistance(shot.Rgb(x, y), white) <= kNearWhite; };
    std::vector<Box> found;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            if (!isWhite(x, y) || (x > 0 && isWhite(x - 1, y)))
                continue;
            int run = 0;
            while (x + run < shot.width && isWhite(x + run, y))
                ++run;
            if (run < 8)
                continue;
            // The bar's width from its neighbour's start.
            bool all = true;
            for (int bar = 1; bar < 8 && all; ++bar) {
                const int middle = x + bar * run + run / 2;
                all = middle < shot.width && ColourDistance(shot.Rgb(middle, y), bars.At(uint32_t(bar * 80 + 40), kBarsRow)) <= kNear;
            }
            const bool known = std::any_of(found.begin(), found.end(), [&](const Box& b) { return std::abs(b.x - x) <= 2; });
            if (all && !known)
                found.push_back(Box{x, y, run * 8, run * 6});
        }
    return found;
}

// The frame number of the pattern shown at `at`, read from its counter's blocks; none where the
// picture does not hold them.
inline std::optional<uint32_t> CounterAt(const PpmPicture& shot, const Box& at)
{
    uint32_t value = 0;
    const double scale = double(at.width) / TestPatternCamera::kWidth;
    const int row = at.y + int((TestPatternCamera::kCounterTop + TestPatternCamera::kHeight) / 2 * scale);
    for (uint32_t bit = 0; bit < TestPatternCamera::kCounterBits; ++bit) {
        const int x = at.x + int((bit * 40 + 20) * scale);
        if (x < 0 || row < 0 || x >= shot.width || row >= shot.height)
            return std::nullopt;
        const uint32_t rgb = shot.Rgb(x, row);
        value = value << 1 | (((rgb >> 8) & 0xff) >= 128 ? 1u : 0u);
    }
    return value;
}

// The patterns a picture shows, each with the frame number its counter reads.
struct ShownPattern {
    Box box;
    uint32_t counter;
};
inline std::vector<ShownPattern> ShownPatterns(const PpmPicture& shot)
{
    std::vector<ShownPattern> shown;
    for (const Box& box : PatternsIn(shot))
        if (const auto counter = CounterAt(shot, box))
            shown.push_back({box, *counter});
    return shown;
}

// How near the picture at `at` is to pattern k, in dB over the pattern's points amid one colour
// (edges are what scaling and the codec blur).
inline double PsnrAgainstPattern(const PpmPicture& shot, const Box& at, uint64_t k)
{
    const PatternRgb pattern(k);
    const double scale = double(at.width) / TestPatternCamera::kWidth;
    double sum = 0;
    std::size_t count = 0;
    constexpr uint32_t step = 8, margin = 10;
    for (uint32_t y = margin; y + margin < TestPatternCamera::kHeight; y += step)
        for (uint32_t x = margin; x + margin < TestPatternCamera::kWidth; x += step) {
            const uint32_t colour = pattern.At(x, y);
            bool uniform = true;
            for (uint32_t dy = y - margin; dy <= y + margin && uniform; dy += 2)
                for (uint32_t dx = x - margin; dx <= x + margin && uniform; dx += 2)
                    uniform = pattern.At(dx, dy) == colour;
            const int sx = at.x + int(x * scale), sy = at.y + int(y * scale);
            if (!uniform || sx >= shot.width || sy >= shot.height)
                continue;
            const uint32_t shown = shot.Rgb(sx, sy);
            for (int shift : {0, 8, 16}) {
                const double d = double((shown >> shift) & 0xff) - double((colour >> shift) & 0xff);
                sum += d * d;
            }
            count += 3;
        }
    if (count == 0)
        return 0;
    const double mse = sum / double(count);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace rdtest
