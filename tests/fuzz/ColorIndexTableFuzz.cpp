// Builds the palette of a rectangle of a partner's 8-bit pixels: a header gives the bitmap's size
// and the rectangle, the rest are the pixels. An accepted table must number exactly the values of
// the rectangle in order of first appearance; a refused one must be empty.
#include "screen/ColorIndexTable.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace colorindextablefuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace colorindextablefuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace colorindextablefuzz;
    if (size < 5)
        return 0;
    const uint32_t stride = 1 + data[0] % 64;
    std::vector<uint8_t> pixels(data + 5, data + size);
    const uint32_t height = uint32_t(pixels.size() / stride);
    pixels.resize(size_t(height) * stride);
    const CRect rect(int32_t(data[1] % 72) - 4, int32_t(data[2] % 72) - 4, int32_t(data[3] % 72) - 4,
                     int32_t(data[4] % 72) - 4);
    rdshared::CBitmapBuffer bitmap(pixels.empty() ? nullptr : pixels.data(), stride, height, 8, stride);

    rdshared::ColorIndexTable table;
    const bool built = table.Build(bitmap, rect);
    const bool empty = rect.left >= rect.right || rect.top >= rect.bottom;
    const bool inside = rect.left >= 0 && rect.top >= 0 && rect.right <= int32_t(stride) &&
                        rect.bottom <= int32_t(height) && !pixels.empty();
    Check(built == (empty || inside));
    if (!built || empty) {
        Check(table.GetCount() == 0);
        return 0;
    }

    int16_t expected[256];
    std::fill(std::begin(expected), std::end(expected), int16_t(-1));
    int16_t count = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const uint8_t value = pixels[size_t(y) * stride + size_t(x)];
            if (expected[value] < 0)
                expected[value] = count++;
        }
    Check(table.GetCount() == count);
    const auto palette = table.GetPalette();
    int firstUnused = -1;
    for (int value = 0; value < 256; ++value) {
        Check(table.IndexOf(uint8_t(value)) == uint8_t(expected[value]));
        if (expected[value] >= 0)
            Check(palette[size_t(expected[value])] == value);
        else if (firstUnused < 0)
            firstUnused = value;
    }
    Check(table.FirstUnusedValue() == (firstUnused < 0 ? 0 : firstUnused));
    return 0;
}
