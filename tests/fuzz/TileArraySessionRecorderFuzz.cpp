// Feeds the tile-array recorder the recorded stream's commands. The first byte picks the grid, the
// colour depth and the screen: one larger than the grid, whose extra pixels are guards the
// recorder must not change, or one smaller than it, wrapped over exactly its own bytes. The second
// picks the JPEG quality. Then up to eight commands follow, each [action][parameter count] and per
// parameter [id][u16 length][bytes]; the action re-encodes the command as a cache-restore update,
// puts a JPEG header into it, or starts the known headers afresh.
#include "screen/CTileArraySessionRecorder.h"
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

namespace tilearraysessionrecorderfuzz {

constexpr uint8_t kGuard = 0x5C;

struct Grid {
    int32_t tileSize, width, height, depth;
    bool smallerScreen;
};

constexpr Grid kGrids[] = {
    {8, 37, 29, 32, false}, {8, 37, 29, 16, false}, {5, 23, 11, 32, false},
    {3, 13, 7, 16, false},  {8, 37, 29, 32, true},  {7, 30, 20, 16, true},
};

constexpr uint32_t kQualities[] = {75, 100, 0, 40};

using Input = rdfuzz::FuzzInput;

} // namespace tilearraysessionrecorderfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tilearraysessionrecorderfuzz;
    if (size < 2 || size > 1 << 18)
        return 0;
    Input in(data, size);
    const Grid& grid = kGrids[in.Byte() % (sizeof kGrids / sizeof kGrids[0])];
    const uint32_t quality = kQualities[in.Byte() % (sizeof kQualities / sizeof kQualities[0])];

    // Varied pixels, so that every tile kind occurs.
    std::vector<uint8_t> pixels;
    std::shared_ptr<rdshared::CBitmapBuffer> screen;
    const uint32_t w = uint32_t(grid.smallerScreen ? grid.width - 5 : grid.width + 3);
    const uint32_t h = uint32_t(grid.smallerScreen ? grid.height - 3 : grid.height + 2);
    pixels.assign(size_t(w) * h * 4, kGuard);
    for (uint32_t y = 0; y < uint32_t(grid.height) && y < h; ++y)
        for (uint32_t x = 0; x < uint32_t(grid.width) && x < w; ++x) {
            const uint32_t pixel = 0xFF000000u | ((x / 4 * 0x203040u) ^ (y * x % 7 == 0 ? 0x102030u : 0x00FF00u * (y % 3)));
            std::memcpy(pixels.data() + (size_t(y) * w + x) * 4, &pixel, 4);
        }
    const std::vector<uint8_t> before = pixels;
    screen = std::make_shared<rdshared::CBitmapBuffer>(pixels.data(), w, h, 32, w * 4);

    const auto headers = std::make_shared<rdshared::JpegHeaderCache>();
    const auto recorder =
        rdshared::CTileArraySessionRecorder::Create(grid.tileSize, grid.width, grid.height, grid.depth, nullptr, headers);
    if (!recorder)
        std::abort();
    recorder->SetJpegQuality(quality);

    std::vector<rdhelper::BCommand> output;
    for (int commands = 0; commands < 8 && in.Has(2); ++commands) {
        const uint8_t action = in.Byte() % 3;
        rdhelper::BCommand command(2, 4);
        for (uint8_t n = in.Byte() % 10; n > 0 && in.Has(3); --n) {
            const uint8_t id = in.Byte();
            const size_t want = size_t(in.Byte()) | size_t(in.Byte()) << 8;
            size_t got = 0;
            const uint8_t* bytes = in.Take(want, got);
            command.SetParam(id, bytes, int32_t(got));
        }
        if (action == 0) {
            output.clear();
            recorder->EncodeTiles(command, screen, output);
            // One tile of the grid in each command.
            for (const rdhelper::BCommand& tile : output) {
                const auto index = tile.GetParamU16(25);
                if (index.length != 2 || index.value >= recorder->GetTileCount() || tile.HasParam(27))
                    std::abort();
                // Headers of re-encoded tiles go into the cache the next commands may name.
                const rdhelper::ByteArrayTuple header = tile.GetParam(17);
                if (!header.empty())
                    headers->Put(header.data.get(), header.length);
            }
        } else if (action == 1) {
            recorder->AddJpegHeader(command);
        } else {
            recorder->ResetJpegHeaders();
        }
    }
    // The screen is only read.
    if (pixels != before)
        std::abort();
    return 0;
}
