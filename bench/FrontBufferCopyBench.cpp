// The panel's copy of decoded rectangles from the back into the front buffer of a 1920 x 1080
// screen at 32, 16 and 8 bits: a burst of 64 x 64 tiles and a full frame, each beside a row memcpy
// of the same grown and cut rectangles (target: at most 1.2 x the memcpy's time). The counter
// "of_memcpy" is the memcpy's time over the copy's for the same rounds.
#include "gui/remote/CRemoteDesktopPanel.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"
#include "ui/remote/CRemoteDesktopPanelView.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace frontbuffercopybench {
namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kTile = 64, kBurst = 48;

std::vector<CRect> TileBurst()
{
    std::mt19937 random(7);
    std::vector<CRect> rects;
    for (int i = 0; i < kBurst; ++i) {
        const int32_t x = int32_t(random() % (kWidth / kTile)) * kTile, y = int32_t(random() % (kHeight / kTile)) * kTile;
        rects.emplace_back(x, y, x + kTile, y + kTile);
    }
    return rects;
}

std::vector<CRect> FullFrame() { return {CRect(0, 0, kWidth, kHeight)}; }

// The rectangle as the panel copies it: grown by its margin, cut to the screen.
CRect Grown(const CRect& r)
{
    const int32_t m = rdgui::CRemoteDesktopPanel::kCopyMargin;
    return CRect(std::max(r.left - m, 0), std::max(r.top - m, 0), std::min(r.right + m, kWidth),
                 std::min(r.bottom + m, kHeight));
}

void RowMemcpy(const rdshared::CBitmapBuffer& from, rdshared::CBitmapBuffer& to, const std::vector<CRect>& rects)
{
    const uint32_t bytesPerPixel = from.GetBitsPerPixel() / 8;
    for (const CRect& rect : rects) {
        const CRect g = Grown(rect);
        for (int32_t y = g.top; y < g.bottom; ++y)
            std::memcpy(to.GetData() + size_t(y) * to.GetStride() + size_t(g.left) * bytesPerPixel,
                        from.GetData() + size_t(y) * from.GetStride() + size_t(g.left) * bytesPerPixel,
                        size_t(g.right - g.left) * bytesPerPixel);
    }
    benchmark::ClobberMemory();
}

void BM_CopyToFrontBuffer(benchmark::State& state, uint32_t bitsPerPixel, std::vector<CRect> (*make)())
{
    const auto panel = rdgui::CRemoteDesktopPanelView::Create({}, nullptr);
    panel->CreateBuffers(kWidth, kHeight, bitsPerPixel, 0, nullptr);
    const auto back = panel->GetBackBuffer();
    std::mt19937 random(bitsPerPixel);
    for (uint32_t i = 0; i < back->GetByteSize(); ++i)
        back->GetData()[i] = uint8_t(random());
    const std::vector<CRect> rects = make();

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const CRect& rect : rects)
            panel->CopyToFrontBuffer(rect);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> copying = std::chrono::steady_clock::now() - start;

    rdshared::CBitmapBuffer target(kWidth, kHeight, bitsPerPixel);
    const auto yardstick = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < int64_t(state.iterations()); ++i)
        RowMemcpy(*back, target, rects);
    const std::chrono::duration<double> memcpying = std::chrono::steady_clock::now() - yardstick;

    uint64_t bytes = 0;
    for (const CRect& rect : rects) {
        const CRect g = Grown(rect);
        bytes += uint64_t(g.right - g.left) * uint64_t(g.bottom - g.top) * bitsPerPixel / 8;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["of_memcpy"] = memcpying.count() / copying.count();
}

void BM_RowMemcpy(benchmark::State& state, uint32_t bitsPerPixel, std::vector<CRect> (*make)())
{
    rdshared::CBitmapBuffer source(kWidth, kHeight, bitsPerPixel), target(kWidth, kHeight, bitsPerPixel);
    std::memset(source.GetData(), 0x5a, source.GetByteSize());
    const std::vector<CRect> rects = make();
    for (auto _ : state)
        RowMemcpy(source, target, rects);
}

} // namespace
} // namespace frontbuffercopybench

int main(int argc, char** argv)
{
    using namespace frontbuffercopybench;
    benchmark::Initialize(&argc, argv);
    for (const uint32_t depth : {32u, 16u, 8u})
        for (const auto& [name, make] : {std::pair<const char*, std::vector<CRect> (*)()>{"tiles", TileBurst},
                                         std::pair<const char*, std::vector<CRect> (*)()>{"frame", FullFrame}}) {
            const std::string suffix = std::string(name) + "/" + std::to_string(depth);
            benchmark::RegisterBenchmark(("CopyToFrontBuffer/" + suffix).c_str(), BM_CopyToFrontBuffer, depth, make);
            benchmark::RegisterBenchmark(("RowMemcpy/" + suffix).c_str(), BM_RowMemcpy, depth, make);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
