// Decodes a partner's run-length stream into a small bitmap: a header picks the code, the pixel
// and unit widths, the bitmap's size, the rectangle, step, offset and table, the rest is the
// stream. No pixel outside the rectangle's coded rows may change. Then the same bytes, taken as
// pixels, are coded with the marker writer and must decode back to themselves.
#include "screen/RunLengthCodes.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace runlengthcodesfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr uint32_t kWidths[] = {8, 16, 32};
constexpr uint32_t kMarkers[] = {15, 255, 0xB09E, 0x7693B09E};

} // namespace runlengthcodesfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace runlengthcodesfuzz;
    if (size < 10 || size > 4096)
        return 0;
    const bool code128 = data[0] & 1;
    const uint32_t bits = kWidths[(data[0] >> 1) % 3];
    const uint32_t unit = 1u << ((data[0] >> 3) % 3);
    const uint32_t marker = kMarkers[(data[0] >> 5) % 4];
    const uint32_t width = 1 + data[1] % 24, height = 1 + data[2] % 24;
    const uint32_t stride = width * bits / 8 + data[3] % 8;
    const CRect rect(int32_t(data[4] % 28) - 2, int32_t(data[5] % 28) - 2, int32_t(data[6] % 28) - 2,
                     int32_t(data[7] % 28) - 2);
    const int32_t step = data[8] % 4, offset = data[9] % 3;
    const uint8_t* stream = data + 10;
    const uint32_t streamLength = uint32_t(size - 10);
    // The stream's own first bytes double as the table; its size is picked by the header too.
    const uint32_t tableBytes = std::min<uint32_t>(streamLength, (data[3] >> 3) * bits / 8);

    std::vector<uint8_t> pixels(size_t(stride) * height, 0xA7);
    const std::vector<uint8_t> before = pixels;
    rdshared::CBitmapBuffer target(pixels.data(), width, height, bits, stride);
    const void* table = tableBytes ? stream : nullptr;
    if (code128)
        rdshared::RunLengthDecode128(rect, target, stream, streamLength, step, offset, table, tableBytes);
    else
        rdshared::RunLengthDecodeMarker(rect, target, stream, streamLength, step, offset, table, tableBytes, marker,
                                        unit);
    const uint32_t pixelBytes = bits / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < stride; ++x) {
            const bool coded = step > 0 && int64_t(y) >= int64_t(rect.top) + offset && int32_t(y) <= rect.bottom &&
                               (int64_t(y) - rect.top - offset) % step == 0 && int64_t(x) >= int64_t(rect.left) * pixelBytes &&
                               int64_t(x) < (int64_t(rect.right) + 1) * pixelBytes;
            if (!coded)
                Check(pixels[size_t(y) * stride + x] == before[size_t(y) * stride + x]);
        }

    // Round trip: the stream's bytes as pixels of the chosen width, coded and decoded again.
    const uint32_t count = streamLength / pixelBytes;
    const uint32_t rowPixels = std::min<uint32_t>(count, width);
    if (rowPixels == 0)
        return 0;
    const uint32_t rows = count / rowPixels;
    std::vector<uint8_t> source(stream, stream + size_t(rows) * rowPixels * pixelBytes);
    rdshared::CBitmapBuffer sourceBitmap(source.data(), rowPixels, rows, bits, rowPixels * pixelBytes);
    rdshared::ResizableBuffer coded(1);
    const uint32_t pixelMarker = bits == 8 ? marker & 0xFF : bits == 16 ? marker & 0xFFFF : marker;
    Check(rdshared::RunLengthEncodeMarker(CRect(0, 0, int32_t(rowPixels), int32_t(rows)), sourceBitmap, coded, 1, 0,
                                          nullptr, pixelMarker));
    std::vector<uint8_t> decoded(source.size(), 0);
    rdshared::CBitmapBuffer decodedBitmap(decoded.data(), rowPixels, rows, bits, rowPixels * pixelBytes);
    Check(rdshared::RunLengthDecodeMarker(CRect(0, 0, int32_t(rowPixels) - 1, int32_t(rows) - 1), decodedBitmap,
                                          coded.GetData(), coded.GetLength(), 1, 0, nullptr, 0, pixelMarker,
                                          pixelBytes));
    if (bits == 32)
        for (size_t i = 3; i < source.size(); i += 4)
            source[i] = 0xFF; // decoded 32-bit pixels are opaque
    Check(decoded == source);
    return 0;
}
