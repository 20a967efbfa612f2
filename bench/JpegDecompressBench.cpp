// A 1920 × 1080 JPEG (quality 75, made here with libjpeg's encoder) decoded into a 32-bit screen
// by our decompressor beside TurboJPEG's tjDecompress2 decoding the same bytes into a buffer of
// the same stride and pixel order. Target: ours at 0.9 × the yardstick's rate or better.
//
// Whole frames as the controlling side decodes them: the picture's tiles (64 pixels) coded by the
// desktop process's tile encoder, one command a tile, the acknowledgement request last, decoded
// by the screen-update decompressor into the 32-bit screen, one tile after another and on its tile
// threads. Two pictures: the one above with a photograph over a fifth of it (its tiles of every
// kind), and a photograph whose every tile goes as JPEG. The yardstick beside each: tjDecompress2 of the same picture as one baseline
// 4:4:4 image at the tiles' quality. Target: a frame on the tile threads at 2.5 × the yardstick's
// rate or better.
#include "support/RoundRates.h"
#include "../tests/support/JpegTestImages.h"

#include "core/BCommand.h"
#include "desktop/DesktopTileEncoder.h"
#include "screen/CJPEGCompressor.h"
#include "screen/CJPEGDecompressor.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/TileDecodePool.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace jpegdecompressbench {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A desktop-like picture: flat panels, gradients and text-sized detail.
rdtest::TestImage Desktop()
{
    rdtest::TestImage image{kWidth, kHeight, 3, {}};
    image.pixels.resize(size_t(kWidth) * kHeight * 3);
    uint32_t state = 2463534242u;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = image.pixels.data() + (size_t(y) * kWidth + x) * 3;
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const bool text = (y / 14) % 3 == 0 && (x / 400) % 2 == 0 && (state & 3) == 0;
            p[0] = text ? 20 : uint8_t(x * 255 / kWidth);
            p[1] = text ? 20 : uint8_t(y * 255 / kHeight);
            p[2] = text ? 20 : uint8_t(((x / 64) + (y / 64)) % 2 ? 200 : 120);
        }
    return image;
}

// Smooth shading with noise over the whole screen: every tile a JPEG one.
rdtest::TestImage Photo()
{
    rdtest::TestImage image{kWidth, kHeight, 3, {}};
    image.pixels.resize(size_t(kWidth) * kHeight * 3);
    std::mt19937 random(11);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = image.pixels.data() + (size_t(y) * kWidth + x) * 3;
            const uint32_t n = random() % 24;
            p[0] = uint8_t(std::min<uint32_t>(255, ((x + y) % 300 < 150 ? 200 - x % 64 : 60 + y % 64) + n / 3));
            p[1] = uint8_t(std::min<uint32_t>(255, y * 200 / kHeight + n));
            p[2] = uint8_t(std::min<uint32_t>(255, uint32_t(128 + 90 * std::sin(x / 37.0)) + n / 2));
        }
    return image;
}

// The picture above with a photograph over a fifth of it, as a desktop with a photo window shows:
// most tiles solid, two-colour or palette ones, a fifth JPEG.
rdtest::TestImage DesktopWithPhoto()
{
    rdtest::TestImage image = Desktop();
    const rdtest::TestImage photo = Photo();
    for (uint32_t y = 128; y < 704; ++y)
        std::memcpy(image.pixels.data() + (size_t(y) * kWidth + 1152) * 3,
                    photo.pixels.data() + (size_t(y) * kWidth + 1152) * 3, size_t(704) * 3);
    return image;
}

constexpr int32_t kTile = 64;

// A whole frame of the picture as the desktop process codes it, and what it takes to decode it.
struct Frame {
    explicit Frame(const rdtest::TestImage& image)
    {
        // The picture as the 32-bit screen holds it (B, G, R, 255).
        auto screen = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint8_t* p = image.pixels.data() + (size_t(y) * kWidth + x) * 3;
                uint8_t* q = screen->GetData() + size_t(y) * screen->GetStride() + size_t(x) * 4;
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
            }
        const auto encoder = rdshared::DesktopTileEncoder::Create(kTile, int32_t(kWidth), int32_t(kHeight));
        rdhelper::BCommand trigger(rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate,
                                   rdhelper::BCommand::ClassSession);
        trigger.SetParamU8(rdshared::CScreenUpdateDecompressor::kParamEncoding, 16);
        std::vector<unsigned short> all;
        for (size_t i = 0; i < encoder->GetTileCount(); ++i)
            all.push_back(static_cast<unsigned short>(i));
        rdshared::CTileArray::WriteTileList(trigger, all);
        encoder->EncodeTiles(trigger, screen, commands);
        for (const rdhelper::BCommand& command : commands)
            jpegTiles += command.GetParamU8(rdshared::CScreenUpdateDecompressor::kParamEncoding).value == 13;
        rdhelper::BCommand request(rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate,
                                   rdhelper::BCommand::ClassSession);
        request.SetParamU32(rdshared::CScreenUpdateDecompressor::kParamAcknowledge, 1);
        commands.push_back(std::move(request));

        // The yardstick's image: the whole picture at the tiles' quality, baseline 4:4:4.
        tjhandle compressor = tjInitCompress();
        jpeg.resize(tjBufSize(int(kWidth), int(kHeight), TJSAMP_444));
        unsigned char* out = jpeg.data();
        unsigned long size = (unsigned long)jpeg.size();
        const int quality = rdshared::CJPEGCompressor::LibraryQuality(rdshared::DesktopTileEncoder::kJpegQuality);
        if (tjCompress2(compressor, screen->GetData(), int(kWidth), int(screen->GetStride()), int(kHeight), TJPF_BGRX,
                        &out, &size, TJSAMP_444, quality, TJFLAG_NOREALLOC) == 0)
            jpeg.resize(size);
        else
            jpeg.clear();
        tjDestroy(compressor);
    }

    std::vector<rdhelper::BCommand> commands;
    uint32_t jpegTiles = 0;
    std::vector<uint8_t> jpeg;
};

struct Fixture {
    std::vector<uint8_t> jpeg = rdtest::EncodeJpeg(Desktop(), 75, false);
    std::shared_ptr<rdshared::CBitmapBuffer> screen = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32);
    tjhandle turbo = tjInitDecompress();
    Frame desktop{DesktopWithPhoto()};
    Frame photo{Photo()};
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_Ours(benchmark::State& state)
{
    Fixture& f = TheFixture();
    rdshared::CJPEGDecompressor decompressor(false);
    for (auto _ : state) {
        if (!decompressor.Read(*f.screen, CRect(0, 0, kWidth - 1, kHeight - 1), f.jpeg.data(), uint32_t(f.jpeg.size()),
                               false)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TjDecompress2(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        if (tjDecompress2(f.turbo, f.jpeg.data(), (unsigned long)f.jpeg.size(), f.screen->GetData(), int(kWidth),
                          int(f.screen->GetStride()), int(kHeight), TJPF_BGRA, 0) != 0) {
            state.SkipWithError("tjDecompress2 failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The frame's commands through the controlling side's decoder, `threads` tile threads (0: none).
void DecodeFrame(benchmark::State& state, const Frame& frame, uint32_t threads)
{
    Fixture& f = TheFixture();
    rdshared::CScreenUpdateDecompressor decoder;
    decoder.SetTileThreads(threads);
    decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(kTile, int32_t(kWidth), int32_t(kHeight), 32,
                                                                    decoder.GetCacheSet().GetTileCache(),
                                                                    decoder.GetCacheSet().GetJpegHeaderCache()));
    uint64_t reported = 0;
    const rdshared::InvalidateCallback invalidate = [&reported](const CRect& rect, bool flush, bool) {
        if (!flush)
            reported += uint64_t(rect.Width()) * uint64_t(rect.Height());
    };
    for (auto _ : state) {
        reported = 0;
        for (const rdhelper::BCommand& command : frame.commands)
            decoder.DecompressScreenUpdate(command, f.screen, invalidate, false);
        benchmark::ClobberMemory();
    }
    if (reported != uint64_t(kWidth) * kHeight)
        state.SkipWithError("the frame did not cover the screen");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void FrameYardstick(benchmark::State& state, const Frame& frame)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        if (frame.jpeg.empty() ||
            tjDecompress2(f.turbo, frame.jpeg.data(), (unsigned long)frame.jpeg.size(), f.screen->GetData(),
                          int(kWidth), int(f.screen->GetStride()), int(kHeight), TJPF_BGRA, 0) != 0) {
            state.SkipWithError("tjDecompress2 failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

const uint32_t kTileThreads = rdshared::TileDecodePool::DefaultThreadCount();

void BM_DesktopFrameSerial(benchmark::State& state) { DecodeFrame(state, TheFixture().desktop, 0); }
void BM_DesktopFrameThreads(benchmark::State& state) { DecodeFrame(state, TheFixture().desktop, kTileThreads); }
void BM_DesktopFrameTurbo(benchmark::State& state) { FrameYardstick(state, TheFixture().desktop); }
void BM_PhotoFrameSerial(benchmark::State& state) { DecodeFrame(state, TheFixture().photo, 0); }
void BM_PhotoFrameThreads(benchmark::State& state) { DecodeFrame(state, TheFixture().photo, kTileThreads); }
void BM_PhotoFrameTurbo(benchmark::State& state) { FrameYardstick(state, TheFixture().photo); }

} // namespace
} // namespace jpegdecompressbench

int main(int argc, char** argv)
{
    using namespace jpegdecompressbench;
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const std::vector<rdbench::RoundEntry> entries = {
        {"ours", BM_Ours},
        {"tjDecompress2", BM_TjDecompress2},
        {"desktop frame, serial", BM_DesktopFrameSerial},
        {"desktop frame, tile threads", BM_DesktopFrameThreads},
        {"desktop frame, tjDecompress2", BM_DesktopFrameTurbo},
        {"photo frame, serial", BM_PhotoFrameSerial},
        {"photo frame, tile threads", BM_PhotoFrameThreads},
        {"photo frame, tjDecompress2", BM_PhotoFrameTurbo}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->MinTime(0.5);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), yardstick = reporter.Median("tjDecompress2");
    std::printf("1920 x 1080 JPEG (%zu bytes) to 32-bit pixels, medians of %d rounds: ours %.2f ms, "
                "tjDecompress2 %.2f ms, ours at %.2f x the yardstick's rate (target 0.9)\n",
                TheFixture().jpeg.size(), rdbench::kRounds, ours > 0 ? 1e3 / ours : 0.0,
                yardstick > 0 ? 1e3 / yardstick : 0.0, yardstick > 0 ? ours / yardstick : 0.0);
    for (const char* picture : {"desktop", "photo"}) {
        const Frame& frame = std::string(picture) == "desktop" ? TheFixture().desktop : TheFixture().photo;
        const double serial = reporter.Median(std::string(picture) + " frame, serial");
        const double threads = reporter.Median(std::string(picture) + " frame, tile threads");
        const double turbo = reporter.Median(std::string(picture) + " frame, tjDecompress2");
        std::printf("1920 x 1080 %s frame (%zu tiles, %u JPEG) decoded, medians of %d rounds: one tile after "
                    "another %.2f ms, on %u tile threads %.2f ms; tjDecompress2 of the picture as one image (%zu "
                    "bytes) %.2f ms; serial at %.2f x, tile threads at %.2f x the yardstick's rate (target 2.5)\n",
                    picture, frame.commands.size() - 1, frame.jpegTiles, rdbench::kRounds,
                    serial > 0 ? 1e3 / serial : 0.0, kTileThreads, threads > 0 ? 1e3 / threads : 0.0,
                    frame.jpeg.size(), turbo > 0 ? 1e3 / turbo : 0.0, rdbench::Ratio(serial, turbo),
                    rdbench::Ratio(threads, turbo));
    }
    return 0;
}
