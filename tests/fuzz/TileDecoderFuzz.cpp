// Feeds a tile decoder partner data: a tile placed anywhere near a small bitmap, a two-colour
// mask, and progressive JPEG parts with their header, header CRC and sub-rectangle code from the
// input. Nothing may be written outside the tile, which the guard bytes around it show.
#include "screen/CTileDecoder.h"
#include "core/BCommand.h"
#include "core/Logging.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tiledecoderfuzz {

constexpr uint32_t kSide = 48;
constexpr uint8_t kGuard = 0x5C;

bool GuardsIntact(const rdshared::CBitmapBuffer& b, const CRect& tile)
{
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            if (int32_t(x) >= tile.left && int32_t(x) < tile.right && int32_t(y) >= tile.top && int32_t(y) < tile.bottom)
                continue;
            const uint8_t* p = b.GetData() + size_t(y) * b.GetStride() + x * 4;
            if (p[0] != kGuard || p[1] != kGuard || p[2] != kGuard || p[3] != kGuard)
                return false;
        }
    return true;
}

uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace tiledecoderfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tiledecoderfuzz;
    if (size < 14 || size > 1 << 20)
        return 0;
    // The tile may reach outside the bitmap, which the decoder must refuse.
    const int32_t left = data[0] % 56 - 4, top = data[1] % 56 - 4;
    const CRect tile(left, top, left + data[2] % 64, top + data[3] % 64);
    const uint8_t mode = data[4];
    const uint32_t crc = ReadU32(data + 5);
    const uint32_t subRect = ReadU32(data + 9);
    const size_t cut = std::min<size_t>(data[13] * 8u, size - 14);
    data += 14;
    size -= 14;

    static const auto bitmap = std::make_shared<rdshared::CBitmapBuffer>(kSide, kSide, 32);
    std::memset(bitmap->GetData(), kGuard, bitmap->GetByteSize());
    const auto cache = std::make_shared<rdshared::JpegHeaderCache>();
    const auto decoder = rdshared::CreateTileDecoder(tile, 0, cache);

    if (mode & 1) {
        decoder->FillTwoColors(bitmap, data, uint32_t(size), 0x01020304, 0x05060708);
        decoder->FillSolid(bitmap, 0x0A0B0C0D);
    } else {
        // A first part carrying header bytes [0, cut), then the rest as one or two later parts.
        rdhelper::BCommand first(13);
        if (cut)
            first.SetParam(17, data, int32_t(cut));
        first.SetParamU32(18, mode & 2 ? crc : rdshared::JpegHeaderCache::ComputeKey(data, uint32_t(cut)));
        if (mode & 4)
            first.SetParamU32(33, subRect);
        const size_t half = cut + (size - cut) / 2;
        first.SetParam(29, data + cut, int32_t(half - cut));
        decoder->ProcessProgressiveJpeg(first, bitmap);
        rdhelper::BCommand later(13);
        later.SetParam(29, data + half, int32_t(size - half));
        decoder->ProcessProgressiveJpeg(later, bitmap);
        // The same header again, now named only by its CRC.
        rdhelper::BCommand again(13);
        again.SetParamU32(18, rdshared::JpegHeaderCache::ComputeKey(data, uint32_t(cut)));
        again.SetParam(29, data + cut, int32_t(size - cut));
        decoder->ProcessProgressiveJpeg(again, bitmap);
    }
    if (!GuardsIntact(*bitmap, tile))
        std::abort();
    return 0;
}
