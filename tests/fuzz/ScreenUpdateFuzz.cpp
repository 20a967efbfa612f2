// Feeds a fresh screen-update decompressor a stream of partner commands of every encoding into a
// small bitmap of 4, 8, 16 or 32 bits a pixel, with or without a tile grid and caching. ASan
// watches the bitmap's block; nothing may be written outside it, nor may a command hang.
//
// Input: a header of 3 bytes (depth in bits 0-1, tile grid in bit 2, caching in bit 3, a 16-bit
// partner in bit 4, the current display generation in bit 5; the tile size from 8 to 64, so that
// a grid is a few dozen tiles; the update cache's minimum entry size), then commands: encoding,
// rectangle as four little-endian i16, a parameter count and per parameter its id, a length byte
// (255: a u16 length follows) and the bytes.
#include "screen/CScreenUpdateDecompressor.h"
#include "core/BCommand.h"
#include "core/Logging.h"
#include "screen/CTileArrayDecoder.h"
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace screenupdatefuzz {

constexpr uint32_t kWidth = 48;
constexpr uint32_t kHeight = 40;
constexpr size_t kMaxCommands = 64;

using Input = rdfuzz::FuzzInput;

void PutRect(rdhelper::BCommand& command, int32_t l, int32_t t, int32_t r, int32_t b)
{
    uint8_t bytes[16];
    const int32_t values[4] = {l, t, r, b};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            bytes[4 * i + j] = uint8_t(uint32_t(values[i]) >> (8 * j));
    command.SetParam(rdshared::CScreenUpdateDecompressor::kParamRect, bytes, 16);
}

} // namespace screenupdatefuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace screenupdatefuzz;
    if (size < 3 || size > 1 << 18)
        return 0;
    static const std::shared_ptr<rdshared::CBitmapBuffer> bitmaps[4] = {
        std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 4),
        std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 8),
        std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 16),
        std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32)};
    Input in(data, size);
    const uint8_t flags = in.Byte();
    const uint8_t tileSize = in.Byte();
    const uint8_t minEntry = in.Byte();
    // Tile grids come with 32-bit screens; a grid over another depth must be refused.
    const auto& bitmap = bitmaps[flags & 3];
    std::memset(bitmap->GetData(), 0x5C, bitmap->GetByteSize());

    rdshared::CScreenUpdateDecompressor decoder;
    if (flags & 4)
        decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(
            8 + tileSize % 57, int32_t(kWidth), int32_t(kHeight), flags & 16 ? 16 : 32,
            decoder.GetCacheSet().GetTileCache(), decoder.GetCacheSet().GetJpegHeaderCache()));
    if (flags & 8) {
        decoder.GetCacheSet().SetPartnerVersion(2);
        decoder.GetCacheSet().SetMinEntrySize(minEntry);
    }
    uint32_t reported = 0;
    const rdshared::InvalidateCallback invalidate = [&](const CRect&, bool, bool) { ++reported; };

    for (size_t n = 0; n < kMaxCommands && in.Has(10); ++n) {
        rdhelper::BCommand command(rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate,
                                   uint8_t(rdhelper::BCommand::ClassSession));
        command.SetParamU8(rdshared::CScreenUpdateDecompressor::kParamEncoding, in.Byte());
        const int32_t l = in.I16(), t = in.I16(), r = in.I16(), b = in.I16();
        PutRect(command, l, t, r, b);
        const uint8_t params = in.Byte() % 12;
        for (uint8_t p = 0; p < params && in.Has(2); ++p) {
            const uint8_t id = in.Byte();
            size_t length = in.Byte();
            if (length == 255)
                length = size_t(in.Byte()) | size_t(in.Byte()) << 8;
            size_t taken = 0;
            const uint8_t* bytes = in.Take(length, taken);
            length = taken;
            // The encoding and rectangle stay as read above.
            if (id != rdshared::CScreenUpdateDecompressor::kParamEncoding &&
                id != rdshared::CScreenUpdateDecompressor::kParamRect)
                command.SetParam(id, bytes, int32_t(length));
        }
        decoder.DecompressScreenUpdate(command, bitmap, invalidate, (flags & 32) != 0);
    }
    (void)reported;
    return 0;
}
