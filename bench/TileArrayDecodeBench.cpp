// Tile-array screen updates of a whole 1920 × 1080 screen of 64-pixel tiles decoded into the
// 32-bit screen bitmap, in megapixels a second, beside memset and memcpy of the same pixels. The
// mix is a desktop's: six tiles in ten solid (four colours, a command each), three palette tiles
// of 16 colours in strips, and one progressive JPEG tile (quality 75, one command each). Each
// coding is also measured alone over the whole screen, two-colour and planar tiles included.
#include "support/RoundRates.h"
#include "../tests/support/JpegTestImages.h"

#include "core/BCommand.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/PatchJpegFrameHeader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace tilearraydecodebench {
namespace {

using rdhelper::BCommand;
using rdshared::CTileArrayDecoder;

// Prepared lists of tile commands are decoded again and again into one bitmap, and the pixel rate
// is set against memset and memcpy. A single Screen, built before the first run, owns the decoder,
// the bitmap and six lists, one for the mix and one for each coding; every list covers the whole
// screen, so one pixel count serves for all. The building methods ask the decoder itself for tile
// rectangles and strips, so the coded data fits its layout. Run replays a list through Decode, and
// main prints the medians.
constexpr int32_t kWidth = 1920, kHeight = 1080, kTile = 64;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

enum class Kind { Solid, TwoColors, Palette, Planar, Jpeg };

// Puts a length before the payload: marker 1 and two bytes up to 65535, or marker 2 and four bytes
// above that, low byte first. A 512-byte payload starts 1, 0x00, 0x02; one of 70000 bytes starts
// 2, 0x70, 0x11, 0x01, 0x00.
void AppendChunk(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload)
{
    const uint32_t n = uint32_t(payload.size());
    if (n <= 0xFFFF) {
        out.insert(out.end(), {1, uint8_t(n), uint8_t(n >> 8)});
    } else {
        out.insert(out.end(), {2, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

void SetBytes(BCommand& command, uint8_t id, const std::vector<uint8_t>& bytes)
{
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

// Starts every tile command alike, with the coding's number in parameter 0 and then the tile list.
// The callers add colours as parameter 28 and coded data as 29, with chunks in the order of this
// list.
BCommand ListCommand(uint8_t encoding, const std::vector<unsigned short>& tiles)
{
    BCommand command(2);
    command.SetParamU8(0, encoding);
    rdshared::CTileArray::WriteTileList(command, tiles);
    return command;
}

// Palette index of a pixel: short runs, as text on a flat background gives.
uint8_t IndexAt(int32_t x, int32_t y) { return uint8_t(((x / 3) + y) % 16); }

// Keeps the coding's number beside the command, so that Decode can pick the decoder method without
// reading it back from the parameters.
struct Update {
    uint8_t encoding;
    BCommand command;
};

class Screen {
public:
    Screen()
        : decoder(CTileArrayDecoder::Create(kTile, kWidth, kHeight, 32, std::make_shared<rdshared::CTileCache>(),
                                            std::make_shared<rdshared::JpegHeaderCache>())),
          bitmap(std::make_shared<rdshared::CBitmapBuffer>(uint32_t(kWidth), uint32_t(kHeight), 32)),
          source(kPixels, 0x5A5A5A5A), target(kPixels)
    {
        // The decoder has to exist before any list is built, since Build and its helpers ask it
        // for tiles. 1920 / 64 gives 30 columns, but 1080 = 16 × 64 + 56, so the helpers take each
        // tile's size from its rectangle and do not assume 64 × 64.
        const auto count = unsigned(decoder->GetTileCount());
        // Of each ten tiles, numbers 0 to 5 are solid, 6 to 8 palette and 9 JPEG, so the codings
        // alternate along a row as well as over the screen.
        mix = Build([](unsigned k) { return k % 10 < 6 ? Kind::Solid : k % 10 < 9 ? Kind::Palette : Kind::Jpeg; }, count);
        solid = Build([](unsigned) { return Kind::Solid; }, count);
        twoColors = Build([](unsigned) { return Kind::TwoColors; }, count);
        palette = Build([](unsigned) { return Kind::Palette; }, count);
        planar = Build([](unsigned) { return Kind::Planar; }, count);
        jpeg = Build([](unsigned) { return Kind::Jpeg; }, count);
    }

    // Hands the same rectangle to every call and returns true only if it ends up as the whole
    // screen, which lets Run notice a list that did not reach all the edges.
    bool Decode(const std::vector<Update>& updates)
    {
        CRect update;
        for (const Update& u : updates) {
            switch (u.encoding) {
            case 10:
                decoder->DecodeSolidTiles(u.command, bitmap, update);
                break;
            case 11:
                decoder->DecodeTwoColorTiles(u.command, bitmap, update);
                break;
            case 12:
                decoder->DecodePaletteTiles(u.command, bitmap, update);
                break;
            case 13:
                decoder->DecodeJpegTile(u.command, bitmap, update);
                break;
            // Planar commands, number 20, come here, as does any number not listed above.
            default:
                decoder->DecodePlanarTiles(u.command, bitmap, update);
                break;
            }
        }
        return update == CRect(0, 0, kWidth, kHeight);
    }

    std::shared_ptr<CTileArrayDecoder> decoder;
    std::shared_ptr<rdshared::CBitmapBuffer> bitmap;
    // Filling both buffers on construction touches their memory, so the first pass of memset or
    // memcpy does not pay for fresh pages.
    std::vector<uint32_t> source, target;
    std::vector<Update> mix, solid, twoColors, palette, planar, jpeg;

private:
    // Sorts the tiles 0 to count - 1 into groups by coding and makes one command for each group,
    // except that solid tiles get one for each of four colours and JPEG tiles one each. A tile
    // falls into exactly one group, so the commands do not overlap and their order does not change
    // the picture.
    std::vector<Update> Build(const std::function<Kind(unsigned)>& kindOf, unsigned count)
    {
        std::vector<unsigned short> solids[4], pairs, palettes, planars;
        std::vector<Update> updates;
        for (unsigned k = 0; k < count; ++k) {
            switch (kindOf(k)) {
            case Kind::Solid:
                solids[k % 4].push_back(static_cast<unsigned short>(k));
                break;
            case Kind::TwoColors:
                pairs.push_back(static_cast<unsigned short>(k));
                break;
            case Kind::Palette:
                palettes.push_back(static_cast<unsigned short>(k));
                break;
            case Kind::Planar:
                planars.push_back(static_cast<unsigned short>(k));
                break;
            case Kind::Jpeg:
                // JPEG commands are added during the loop and so stand before all the others in
                // the list.
                updates.push_back({13, JpegTile(static_cast<unsigned short>(k))});
                break;
            }
        }
        for (uint32_t c = 0; c < 4; ++c)
            if (!solids[c].empty()) {
                BCommand command = ListCommand(10, solids[c]);
                SetBytes(command, 28, {uint8_t(0x30 * c), 0x80, 0xC0});
                updates.push_back({10, std::move(command)});
            }
        if (!pairs.empty())
            updates.push_back({11, TwoColorTiles(pairs)});
        if (!palettes.empty())
            updates.push_back({12, PaletteTiles(palettes)});
        if (!planars.empty())
            updates.push_back({20, PlanarTiles(planars)});
        return updates;
    }

    // One chunk for each tile, holding a bit for every pixel, that picks between the two
    // three-byte colours in parameter 28.
    BCommand TwoColorTiles(const std::vector<unsigned short>& tiles)
    {
        BCommand command = ListCommand(11, tiles);
        SetBytes(command, 28, {0x20, 0x20, 0x20, 0xC0, 0xC0, 0xC0});
        std::vector<uint8_t> chunks;
        uint32_t state = 2463534242u;
        for (const unsigned short index : tiles) {
            const CRect r = decoder->GetTile(index)->GetRect();
            // The bits are rounded up to whole bytes once for the tile, not for each row: 64 × 64
            // pixels take 512 bytes, and 64 × 56 take 448.
            std::vector<uint8_t> mask((size_t(r.Width()) * size_t(r.Height()) + 7) / 8);
            for (uint8_t& byte : mask) {
                // A xorshift step. From a fixed seed other than 0 it never reaches 0, and it gives
                // the same masks in every run; the state carries on from tile to tile, so the
                // masks differ.
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                byte = uint8_t(state);
            }
            AppendChunk(chunks, mask);
        }
        SetBytes(command, 29, chunks);
        return command;
    }

    // Codes the tiles in strips, not one by one: the decoder groups the listed tiles, and each
    // strip becomes one chunk, in the order GetTileStrips returns them.
    BCommand PaletteTiles(const std::vector<unsigned short>& tiles)
    {
        BCommand command = ListCommand(12, tiles);
        std::vector<uint8_t> colors;
        // Sixteen entries of three bytes, one for each index that IndexAt can return, 48 bytes in
        // all.
        for (int k = 0; k < 16; ++k)
            colors.insert(colors.end(), {uint8_t(k ? 9 : 0x10), uint8_t(k ? 5 : 0x20), uint8_t(k ? 3 : 0x30)});
        SetBytes(command, 28, colors);
        std::vector<std::shared_ptr<rdshared::CTile>> list;
        for (const unsigned short index : tiles)
            list.push_back(decoder->GetTile(index));
        std::vector<uint8_t> chunks;
        for (const CRect& strip : decoder->GetTileStrips(list)) {
            // The 128-code of the strip's indexes, row after row.
            std::vector<uint8_t> codes;
            uint8_t run = 0, index = 0;
            // Writes the pending run: a single pixel as its bare index, a longer run as the index
            // with the top bit set and then the count. This needs indexes below 128, and here they
            // stop at 15. With no run pending it writes nothing.
            const auto flush = [&] {
                if (run == 1)
                    codes.push_back(index);
                else if (run > 1)
                    codes.insert(codes.end(), {uint8_t(0x80 | index), run});
                run = 0;
            };
            for (int32_t y = strip.top; y < strip.bottom; ++y)
                for (int32_t x = strip.left; x < strip.right; ++x) {
                    const uint8_t next = IndexAt(x, y);
                    // The old run must go out before index changes, as flush writes index. It also
                    // ends at 255, because run is one byte and a 256th pixel would wrap it to 0
                    // and lose the run. A strip that starts at x = 0, y = 0 begins 0x80, 3, 0x81,
                    // 3.
                    if (run && (next != index || run == 255))
                        flush();
                    index = next;
                    ++run;
                }
            // The last run has no pixel after it to end it, so it is written here; runs may cross
            // rows but not strips.
            flush();
            AppendChunk(chunks, codes);
        }
        SetBytes(command, 29, chunks);
        return command;
    }

    BCommand PlanarTiles(const std::vector<unsigned short>& tiles)
    {
        BCommand command = ListCommand(20, tiles);
        std::vector<uint8_t> chunks;
        uint32_t state = 88172645u;
        for (const unsigned short index : tiles) {
            const CRect r = decoder->GetTile(index)->GetRect();
            // Three planes with the width rounded up to even, so a tile 5 pixels wide would count
            // as 6. A 64 × 64 tile has 3 × 64 × 64 = 12288 bytes.
            const size_t bytes = size_t(3) * size_t(r.Height()) * size_t(r.Width() + r.Width() % 2);
            std::vector<uint8_t> coded;
            for (size_t i = 0; i < bytes; ++i) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const uint8_t byte = uint8_t(state);
                // The value 15 is written as the three bytes 15, 15, 1 and every other value as
                // itself. Even if all 12288 bytes were 15, the 36864 coded bytes would still fit
                // AppendChunk's short length.
                if (byte == 15)
                    coded.insert(coded.end(), {15, 15, 1});
                else
                    coded.push_back(byte);
            }
            AppendChunk(chunks, coded);
        }
        SetBytes(command, 29, chunks);
        return command;
    }

    BCommand JpegTile(unsigned short index)
    {
        const CRect r = decoder->GetTile(index)->GetRect();
        const std::vector<uint8_t> image =
            rdtest::EncodeJpeg(rdtest::DetailedImage(uint32_t(r.Width()), uint32_t(r.Height())), 75, true);
        // The patch function takes a writable buffer, so it works on a copy. Only the header
        // length is wanted from it, and the image that goes into the command stays as it was
        // encoded.
        std::vector<uint8_t> probe = image;
        int32_t headerLength = 0;
        rdshared::PatchJpegFrameHeader(probe.data(), int32_t(probe.size()), nullptr, &headerLength);
        BCommand command = ListCommand(13, {index});
        // Splits the image at the header's end: of 3000 bytes with a 600-byte header, parameter 17
        // gets 600 and 29 the other 2400. The key in 18 is computed over exactly the bytes in 17,
        // so the two must change together.
        command.SetParam(17, image.data(), headerLength);
        command.SetParamU32(18, rdshared::JpegHeaderCache::ComputeKey(image.data(), uint32_t(headerLength)));
        command.SetParam(29, image.data() + headerLength, int32_t(image.size() - size_t(headerLength)));
        return command;
    }
};

Screen& TheScreen()
{
    // Built once, on the first call. main makes that call before the runs, which keeps the JPEG
    // encoding out of the times; all runs then share the decoder, its caches and the bitmap.
    static Screen screen;
    return screen;
}

void Run(benchmark::State& state, const std::vector<Update>& updates)
{
    Screen& screen = TheScreen();
    for (auto _ : state) {
        // Every pass is checked, so a rate is never reported for a list that stopped covering the
        // screen. The return leaves the loop before an item count is set.
        if (!screen.Decode(updates)) {
            state.SkipWithError("the update did not cover the screen");
            return;
        }
        // Makes the compiler treat the pixels as read, so that the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    // An item is a pixel, 1920 × 1080 = 2073600 for each pass, so items_per_second is pixels a
    // second and can be compared across all the runs.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

void BM_Mix(benchmark::State& state) { Run(state, TheScreen().mix); }
void BM_Solid(benchmark::State& state) { Run(state, TheScreen().solid); }
void BM_TwoColors(benchmark::State& state) { Run(state, TheScreen().twoColors); }
void BM_Palette(benchmark::State& state) { Run(state, TheScreen().palette); }
void BM_Planar(benchmark::State& state) { Run(state, TheScreen().planar); }
void BM_Jpeg(benchmark::State& state) { Run(state, TheScreen().jpeg); }

void BM_Memset(benchmark::State& state)
{
    Screen& screen = TheScreen();
    int value = 0;
    for (auto _ : state) {
        // The value changes with each pass, so no pass merely repeats the fill before it. 4 bytes
        // a pixel make 8294400 bytes, the size of a 32-bit screen.
        std::memset(screen.target.data(), ++value, kPixels * 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

void BM_Memcpy(benchmark::State& state)
{
    Screen& screen = TheScreen();
    for (auto _ : state) {
        std::memcpy(screen.target.data(), screen.source.data(), kPixels * 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

} // namespace
} // namespace tilearraydecodebench

int main(int argc, char** argv)
{
    using namespace tilearraydecodebench;
    benchmark::Initialize(&argc, argv);
    TheScreen();
    // The report below looks the medians up by these names, so a name changed here must change
    // there too.
    const std::vector<rdbench::RoundEntry> entries = {
        {"mix", BM_Mix},         {"memset", BM_Memset}, {"memcpy", BM_Memcpy}, {"solid", BM_Solid},
        {"two-colours", BM_TwoColors}, {"palette", BM_Palette}, {"planar", BM_Planar}, {"jpeg", BM_Jpeg},
    };
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->MinTime(0.2);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("Tile-array updates of a 1920 x 1080 x 32 screen, 64-pixel tiles (medians of %d rounds, Mpx/s)\n",
                rdbench::kRounds);
    // In the rest of main these names are the two rates and hide the C functions.
    const double memset = reporter.Median("memset"), memcpy = reporter.Median("memcpy");
    std::printf("  %-12s %9.1f\n  %-12s %9.1f\n", "memset", memset / 1e6, "memcpy", memcpy / 1e6);
    for (const char* name : {"mix", "solid", "two-colours", "palette", "planar", "jpeg"}) {
        const double rate = reporter.Median(name);
        // The ratios are rate over rate, so higher is better: 2000 Mpx/s beside a memset of 8000
        // prints 0.250.
        std::printf("  %-12s %9.1f  (%.3f of memset, %.3f of memcpy)\n", name, rate / 1e6,
                    rdbench::Ratio(rate, memset), rdbench::Ratio(rate, memcpy));
    }
    benchmark::Shutdown();
    return 0;
}
