// Feeds arbitrary bytes to the JPEG decompressor, as a whole image or as a progressive image in
// pieces. The first byte picks the depth, the byte order and the mode, the next four the
// destination rectangle (and, in pieces, where the data is cut). Nothing may be written outside
// the rectangle, which the guard bytes around it show.
#include "screen/CJPEGDecompressor.h"
#include "core/Logging.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace jpegdecompressorfuzz {

constexpr uint32_t kSide = 64;
constexpr uint8_t kGuard = 0x5C;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool GuardsIntact(const rdshared::CBitmapBuffer& b, const CRect& rect)
{
    static const std::vector<uint8_t> guards(kSide * 4, kGuard);
    const uint32_t bits = b.GetBitsPerPixel();
    const uint32_t stride = b.GetStride();
    // Bytes that hold a pixel of the rectangle, clamped to the row.
    const auto byteAt = [&](int32_t x, bool roundUp) {
        const int64_t bit = int64_t(std::clamp<int32_t>(x, 0, int32_t(b.GetWidth()))) * bits;
        return uint32_t(roundUp ? (bit + 7) / 8 : bit / 8);
    };
    const uint32_t first = byteAt(rect.left, false);
    const uint32_t end = std::max(first, byteAt(rect.right, true));
    for (uint32_t y = 0; y < b.GetHeight(); ++y) {
        const uint8_t* row = b.GetData() + y * stride;
        if (int32_t(y) < rect.top || int32_t(y) >= rect.bottom || rect.IsRectEmpty()) {
            if (std::memcmp(row, guards.data(), stride) != 0)
                return false;
        } else if (std::memcmp(row, guards.data(), first) != 0 ||
                   std::memcmp(row + end, guards.data(), stride - end) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace jpegdecompressorfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    // Nearly every input fails in libvpx or libjpeg, each failure a log line formatted for nothing.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace jpegdecompressorfuzz;
    if (size < 5 || size > 1 << 20)
        return 0;
    static const uint32_t depths[] = {32, 16, 4};
    const size_t depth = (data[0] & 3) % 3;
    const uint32_t bits = depths[depth];
    const bool rgbOrder = data[0] & 4;
    const bool pieces = data[0] & 8;
    const bool rgb565 = data[0] & 16;
    // The rectangle may reach a little outside the bitmap, which must be refused.
    const int32_t left = data[1] % 40 - 4, top = data[2] % 40 - 4;
    const int32_t width = 1 + data[3] % 80, height = 1 + data[4] % 80;
    data += 5;
    size -= 5;

    static const auto bitmaps = [] {
        std::array<std::shared_ptr<rdshared::CBitmapBuffer>, 3> made;
        for (int i = 0; i < 3; ++i)
            made[size_t(i)] = std::make_shared<rdshared::CBitmapBuffer>(kSide, kSide, depths[i]);
        return made;
    }();
    const auto& bitmap = bitmaps[depth];
    std::memset(bitmap->GetData(), kGuard, bitmap->GetByteSize());

    rdshared::CJPEGDecompressor decompressor(rgbOrder);
    CRect written(left, top, left + width, top + height);
    if (!pieces) {
        decompressor.Read(*bitmap, CRect(left, top, left + width - 1, top + height - 1), data, uint32_t(size), rgb565);
    } else {
        // Cut every so many bytes, as the last byte says; each piece redraws the whole image.
        decompressor.destStride = bitmap->GetStride();
        decompressor.destRect = written;
        decompressor.destBitsPerPixel = bits;
        const size_t step = 32 + (size ? data[size - 1] : 0) * 8;
        size_t pos = std::min(size, step);
        try {
            decompressor.ReadHeader(*bitmap, uint32_t(pos), data);
            while (pos < size) {
                const size_t next = std::min(size, pos + step);
                decompressor.ReadMore(bitmap, uint32_t(next - pos), data + pos);
                pos = next;
            }
        } catch (const rdshared::CJpegException&) {
        }
    }
    Check(GuardsIntact(*bitmap, written));
    return 0;
}
