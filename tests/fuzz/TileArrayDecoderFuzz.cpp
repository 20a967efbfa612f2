// Feeds the tile-array decoder a partner's sequence of tile-array updates. The first byte picks
// the grid and the screen bitmap: one larger than the partner's screen, whose extra pixels are
// guards no update may touch, or one smaller than it, wrapped over exactly its own bytes. Then
// up to eight commands follow, each [encoding][current-display flag][update rectangle, 4 signed
// bytes][parameter count] and per parameter [id][u16 length][bytes].
#include "screen/CTileArrayDecoder.h"
#include "core/BCommand.h"
#include "core/Logging.h"
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tilearraydecoderfuzz {

// Turns one input into a single decoder and a short run of commands against one bitmap. The
// decoder, its tile cache and its JPEG header cache live for the whole input, so a later command
// works on the state earlier ones left, such as restoring tiles a previous command stored. Bad
// writes show in two ways: the larger bitmap is checked for changed guard pixels after the last
// command, while the smaller one relies on a memory checker noticing access beyond its buffer.
constexpr uint8_t kGuard = 0x5C;

struct Grid {
    int32_t tileSize, width, height, depth;
    bool smallerBitmap;
};

// No width or height is a multiple of its tile size, so tiles at the right and bottom edges are
// partial: 37 is four tiles of 8 plus 5 pixels.
constexpr Grid kGrids[] = {
    {8, 37, 29, 32, false}, {8, 37, 29, 16, false}, {5, 23, 11, 32, false},
    {3, 13, 7, 16, false},  {8, 37, 29, 32, true},  {7, 30, 20, 16, true},
};

// 14 and 19 have no case of their own in the switch below and reach DecodeVideo through its
// default.
constexpr uint8_t kEncodings[] = {10, 11, 12, 13, 14, 15, 16, 19, 20};

using Input = rdfuzz::FuzzInput;

bool GuardsIntact(const rdshared::CBitmapBuffer& bitmap, int32_t width, int32_t height)
{
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y)
        for (uint32_t x = 0; x < bitmap.GetWidth(); ++x) {
            // For the 37 by 29 grid in its 40 by 31 bitmap, this leaves columns 37 to 39 and rows
            // 29 and 30 to check.
            if (int32_t(x) < width && int32_t(y) < height)
                continue;
            const uint8_t* p = bitmap.GetData() + size_t(y) * bitmap.GetStride() + x * 4;
            if (p[0] != kGuard || p[1] != kGuard || p[2] != kGuard || p[3] != kGuard)
                return false;
        }
    return true;
}

} // namespace tilearraydecoderfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tilearraydecoderfuzz;
    if (size < 1 || size > 1 << 18)
        return 0;
    Input in(data, size);
    const Grid& grid = kGrids[in.Byte() % (sizeof kGrids / sizeof kGrids[0])];

    // The partner's screen plus 3 guard columns and 2 guard rows, or 5 columns and 3 rows less
    // than it with no room past its last row.
    std::vector<uint8_t> smallPixels;
    std::shared_ptr<rdshared::CBitmapBuffer> bitmap;
    if (grid.smallerBitmap) {
        const uint32_t w = uint32_t(grid.width - 5), h = uint32_t(grid.height - 3);
        smallPixels.assign(size_t(w) * h * 4, kGuard);
        // The buffer is exactly 32 * 26 * 4 = 3328 bytes for the 37 by 29 grid. smallPixels is
        // declared before bitmap so that it is destroyed after it.
        bitmap = std::make_shared<rdshared::CBitmapBuffer>(smallPixels.data(), w, h, 32, w * 4);
    } else {
        bitmap = std::make_shared<rdshared::CBitmapBuffer>(uint32_t(grid.width + 3), uint32_t(grid.height + 2), 32);
        std::memset(bitmap->GetData(), kGuard, bitmap->GetByteSize());
    }
    const auto cacheBudget = std::make_shared<rdshared::CacheBudget>();
    cacheBudget->limit = 1 << 20;
    const auto decoder = rdshared::CTileArrayDecoder::Create(
        grid.tileSize, grid.width, grid.height, grid.depth, std::make_shared<rdshared::CTileCache>(cacheBudget),
        std::make_shared<rdshared::JpegHeaderCache>());
    // Every entry of kGrids must be one that Create accepts, as a refusal counts as a failure.
    if (!decoder)
        std::abort();

    // Seven bytes are the fixed part of a command: encoding, flag, four rectangle sides and
    // parameter count.
    for (int commands = 0; commands < 8 && in.Has(7); ++commands) {
        const uint8_t encoding = kEncodings[in.Byte() % sizeof kEncodings];
        const bool current = in.Byte() & 1;
        // Sides range from -128 to 127, so the rectangle may be inverted, empty or outside the
        // screen.
        const int8_t l = int8_t(in.Byte()), t = int8_t(in.Byte()), r = int8_t(in.Byte()), b = int8_t(in.Byte());
        CRect update(l, t, r, b);
        rdhelper::BCommand command(2);
        command.SetParamU8(0, encoding);
        for (uint8_t n = in.Byte() % 10; n > 0 && in.Has(3); --n) {
            const uint8_t id = in.Byte();
            const size_t want = size_t(in.Byte()) | size_t(in.Byte()) << 8;
            size_t got = 0;
            const uint8_t* bytes = in.Take(want, got);
            // Parameter 0 already holds the encoding the switch uses; replacing it would make the
            // two disagree. The bytes are consumed either way.
            if (id != 0)
                command.SetParam(id, bytes, int32_t(got));
        }
        switch (encoding) {
        case 10:
            decoder->DecodeSolidTiles(command, bitmap, update);
            break;
        case 11:
            decoder->DecodeTwoColorTiles(command, bitmap, update);
            break;
        case 12:
            decoder->DecodePaletteTiles(command, bitmap, update);
            break;
        case 13:
            decoder->DecodeJpegTile(command, bitmap, update);
            break;
        case 15:
            decoder->StoreTilesInCache(command, bitmap);
            break;
        case 16:
            decoder->RestoreTilesFromCache(command, bitmap, update);
            break;
        case 20:
            decoder->DecodePlanarTiles(command, bitmap, update);
            break;
        default:
            decoder->DecodeVideo(command, bitmap, update, current);
            break;
        }
        // Called after every encoding, not just video, with the answer ignored; clearing then
        // happens whether or not a loss was reported.
        decoder->HasLostVideoFrame();
        decoder->ClearLostVideoFrame();
    }
    // The smaller bitmap lies wholly inside the grid's screen, so it has no guard pixels to
    // compare.
    if (!grid.smallerBitmap && !GuardsIntact(*bitmap, grid.width, grid.height))
        std::abort();
    return 0;
}
