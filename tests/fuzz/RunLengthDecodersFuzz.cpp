// Any bytes through the seven run-length decoders: a header picks the decoder, the bitmap's size,
// the region, row step, first row, escape and the palette's size (taken from the stream's own
// bytes, in a block of exactly that size), the rest is the coded data. Reads past the data or the
// palette are caught by AddressSanitizer; afterwards no pixel outside the region's painted rows
// may have changed.
#include "screen/RunLengthDecoders.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace runlengthdecodersfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Decoder number → pixel width.
constexpr uint32_t kBits[7] = {8, 8, 16, 16, 32, 32, 16};

bool Decode(uint32_t which, const CRect& region, rdshared::CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
            int32_t step, int32_t first, const void* palette, uint32_t paletteBytes, uint32_t escape)
{
    switch (which) {
    case 0:
        return rdshared::RLE_Decode(region, bitmap, data, length, step, first, static_cast<const uint8_t*>(palette),
                                    paletteBytes, uint8_t(escape));
    case 1:
        return rdshared::RLE_Decode128(region, bitmap, data, length, step, first,
                                       static_cast<const uint8_t*>(palette), paletteBytes);
    case 2:
        return rdshared::RLE_Decode(region, bitmap, data, length, step, first, static_cast<const uint16_t*>(palette),
                                    paletteBytes, uint16_t(escape));
    case 3:
        return rdshared::RLE_Decode128(region, bitmap, data, length, step, first,
                                       static_cast<const uint16_t*>(palette), paletteBytes);
    case 4:
        return rdshared::RLE_Decode(region, bitmap, data, length, step, first, static_cast<const uint32_t*>(palette),
                                    paletteBytes, escape);
    case 5:
        return rdshared::RLE_Decode128(region, bitmap, data, length, step, first,
                                       static_cast<const uint32_t*>(palette), paletteBytes);
    default:
        return rdshared::RLE_DecodeBytes(region, bitmap, data, length, step, first,
                                         static_cast<const uint16_t*>(palette), paletteBytes, uint8_t(escape));
    }
}

} // namespace runlengthdecodersfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace runlengthdecodersfuzz;
    if (size < 12 || size > 4096)
        return 0;
    const uint32_t which = data[0] % 7;
    // Half the time the bitmap has another pixel width than the decoder's.
    const uint32_t bits = data[0] & 0x80 ? 8u << (data[1] >> 6) % 3 : kBits[which];
    const uint32_t width = 1 + data[1] % 20, height = 1 + data[2] % 20;
    const uint32_t stride = width * bits / 8 + data[3] % 8;
    const CRect region(int32_t(data[4] % 26) - 2, int32_t(data[5] % 26) - 2, int32_t(data[6] % 26) - 2,
                       int32_t(data[7] % 26) - 2);
    const int32_t step = data[8] % 4, first = data[9] % 3;
    const uint32_t escapes[] = {data[10], 0xFFu, 0xB09Eu, 0x7693B09Eu};
    const uint32_t escape = escapes[data[10] % 4];
    const uint8_t* rest = data + 12;
    const uint32_t restLength = uint32_t(size - 12);
    const uint32_t paletteBytes = std::min<uint32_t>(restLength, data[11] % 64 * 4);
    std::unique_ptr<uint8_t[]> palette;
    if (paletteBytes) {
        palette.reset(new uint8_t[paletteBytes]);
        std::memcpy(palette.get(), rest, paletteBytes);
    }
    const uint32_t length = restLength - paletteBytes;
    std::unique_ptr<uint8_t[]> coded(new uint8_t[length ? length : 1]);
    std::memcpy(coded.get(), rest + paletteBytes, length);

    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(stride) * height]);
    std::memset(pixels.get(), 0xA7, size_t(stride) * height);
    rdshared::CBitmapBuffer bitmap(pixels.get(), width, height, bits, stride);
    Decode(which, region, bitmap, coded.get(), length, step, first, palette.get(), paletteBytes, escape);

    const uint32_t pixelBytes = bits / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < stride; ++x) {
            const bool painted = step > 0 && int64_t(y) >= int64_t(region.top) + first && int32_t(y) <= region.bottom &&
                                 (int64_t(y) - region.top - first) % step == 0 &&
                                 int64_t(x) >= int64_t(region.left) * pixelBytes &&
                                 int64_t(x) < (int64_t(region.right) + 1) * pixelBytes;
            if (!painted)
                Check(pixels[size_t(y) * stride + x] == 0xA7);
        }
    return 0;
}
