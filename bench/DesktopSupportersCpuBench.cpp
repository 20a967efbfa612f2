// The desktop process's processor time per frame as supporters are added: 1, 2, 4 and 16 screen
// senders over one shared capture of a 1920 × 1080 screen, as the sessions of one display run
// them, while a tenth of the 64 × 64 tiles change each frame (half of them photo-like, coded as
// JPEG, half text-like, two-colour or palette). The capture is a synthetic screen behind the
// shared capture's own code (damage reports, the picture, each session's look), so no X server
// is needed. Every sender codes its frame, hands it to a sink that drops it, completes it (its
// own decode and the frame's sum) and takes the partner's reply, one after the other on this
// thread; the time is the process's processor time, the tile pool's threads included.
//
// Per row: the first sender's time per frame (the yardstick), the mean time of each sender added
// to it, and their ratio (target: at most 1/3), with the heap each added sender holds.
#include "desktop/DesktopScreenSender.h"
#include "desktop/DesktopSessionHost.h"
#include "platform/ScreenCapture.h"
#include "screen/CBitmapBuffer.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace desktopsupporterscpubench {
namespace {

using rdshared::DesktopScreenSender;

constexpr uint32_t kWidth = 1920, kHeight = 1080, kTile = 64;
constexpr uint32_t kColumns = (kWidth + kTile - 1) / kTile, kRows = (kHeight + kTile - 1) / kTile;
constexpr uint32_t kTiles = kColumns * kRows;
constexpr uint32_t kChangedPerFrame = kTiles / 10;

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A screen held in memory that reports what the bench paints as damage, as XDamage would.
class SyntheticCapture final : public rdplatform::ScreenCapture {
public:
    SyntheticCapture() : m_pixels(size_t(kWidth) * kHeight * 4)
    {
        // A desktop of flat colour with a lighter band: solid tiles at first.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                Put(x, y, y < 40 ? 0xFFE0E0E0u : 0xFF336699u);
    }

    uint32_t Width() override { return kWidth; }
    uint32_t Height() override { return kHeight; }
    bool UsesSharedMemory() const override { return false; }
    bool HasDamage() const override { return true; }
    int EventDescriptor() const override { return -1; }
    bool EventsQueued() override { return false; }
    bool Capture(const rdplatform::CaptureRect& rect, uint8_t* pixels, std::size_t stride) override
    {
        if (rect.IsEmpty() || rect.x < 0 || rect.y < 0 || rect.x + rect.width > kWidth ||
            rect.y + rect.height > kHeight)
            return false;
        for (uint32_t y = 0; y < rect.height; ++y)
            std::memcpy(pixels + size_t(y) * stride,
                        m_pixels.data() + (size_t(rect.y + y) * kWidth + size_t(rect.x)) * 4, size_t(rect.width) * 4);
        return true;
    }
    std::vector<rdplatform::CaptureRect> TakeDamage() override { return std::move(m_damage); }

    // A tenth of the tiles, spread over the screen and a different tenth each frame, painted anew.
    void ChangeFrame(uint32_t frame)
    {
        for (uint32_t n = 0; n < kChangedPerFrame; ++n) {
            const uint32_t tile = (n * 10 + frame * 7) % kTiles;
            const uint32_t left = tile % kColumns * kTile, top = tile / kColumns * kTile;
            const uint32_t width = std::min(kTile, kWidth - left), height = std::min(kTile, kHeight - top);
            const bool photo = n % 2 == 0;
            uint32_t seed = frame * 2654435761u + tile * 40503u + 1;
            for (uint32_t y = top; y < top + height; ++y)
                for (uint32_t x = left; x < left + width; ++x) {
                    seed ^= seed << 13;
                    seed ^= seed >> 17;
                    seed ^= seed << 5;
                    uint32_t pixel;
                    if (photo) {
                        const uint32_t b = uint32_t(128 + 90 * std::sin((x + frame) / 7.0)) + (seed & 7);
                        const uint32_t g = (y * 255 / kHeight + frame) & 0xFF;
                        const uint32_t r = (x + y + frame) % 96 < 48 ? 200 - x % 64 : 60 + y % 64;
                        pixel = 0xFF000000u | (r << 16) | (g << 8) | (b & 0xFF);
                    } else {
                        // Dark glyph strokes on a light line, placed by the frame.
                        const bool ink = (x + frame) % 7 < 2 && (y % 16) > 3 && (y % 16) < 13;
                        pixel = ink ? 0xFF202020u : 0xFFF4F4F4u;
                    }
                    Put(x, y, pixel);
                }
            m_damage.push_back(rdplatform::CaptureRect{int32_t(left), int32_t(top), width, height});
        }
    }

private:
    void Put(uint32_t x, uint32_t y, uint32_t pixel)
    {
        std::memcpy(m_pixels.data() + (size_t(y) * kWidth + x) * 4, &pixel, 4);
    }

    std::vector<uint8_t> m_pixels;
    std::vector<rdplatform::CaptureRect> m_damage;
};

struct Supporter {
    std::unique_ptr<rdshared::IScreenSource> source;
    std::unique_ptr<DesktopScreenSender> sender;
};

// One frame of one sender: coded, dropped, completed and acknowledged.
void ServeFrame(Supporter& supporter)
{
    DesktopScreenSender& sender = *supporter.sender;
    sender.SendNextUpdate([](rdhelper::BCommand&) { return true; });
    sender.CompleteFrame();
    rdhelper::BCommand reply(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, rdhelper::BCommand::ClassSession);
    reply.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, sender.GetFrameNumber());
    sender.TakeReply(reply);
}

void BM_Supporters(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    auto owned = std::make_unique<SyntheticCapture>();
    SyntheticCapture& capture = *owned;
    std::vector<Supporter> supporters(count);
    uint32_t frame = 0;
    // Each sender's first, whole frame, and a few changed ones for all of them, before the count.
    const auto warm = [&] {
        for (int round = 0; round < 4; ++round) {
            capture.ChangeFrame(++frame);
            for (Supporter& supporter : supporters)
                if (supporter.sender)
                    ServeFrame(supporter);
        }
    };
    // The heap of the first sender and the capture, then of those added.
    size_t heapFirst = 0;
    for (size_t i = 0; i < count; ++i) {
        Supporter& supporter = supporters[i];
        supporter.source = i == 0 ? rdshared::DesktopSessionHost::ScreenOf(std::move(owned))
                                  : rdshared::DesktopSessionHost::Another(*supporters.front().source);
        rdshared::IScreenSource* source = supporter.source.get();
        supporter.sender = DesktopScreenSender::CreateShared(
            kWidth, kHeight, 5, [source](rdshared::ScreenRefresh& refreshed) { return source->Look(refreshed); });
        if (!supporter.sender) {
            state.SkipWithError("no sender");
            return;
        }
        if (i == 0) {
            warm();
            heapFirst = mallinfo2().uordblks;
        }
    }
    warm();
    const double heapAdded = double(mallinfo2().uordblks) - double(heapFirst);

    double first = 0, added = 0;
    for (auto _ : state) {
        capture.ChangeFrame(++frame);
        double start = ProcessCpuSeconds();
        const double frameStart = start;
        for (size_t i = 0; i < count; ++i) {
            ServeFrame(supporters[i]);
            const double now = ProcessCpuSeconds();
            (i == 0 ? first : added) += now - start;
            start = now;
        }
        state.SetIterationTime(start - frameStart);
    }
    const double frames = double(state.iterations());
    const double firstMs = first * 1e3 / frames;
    const double addedMs = count > 1 ? added * 1e3 / frames / double(count - 1) : 0;
    state.counters["first_cpu_ms"] = firstMs;
    state.counters["added_cpu_ms"] = addedMs;
    state.counters["added_per_first"] = count > 1 && firstMs > 0 ? addedMs / firstMs : 0;
    state.counters["added_heap_MB"] = count > 1 ? heapAdded / double(count - 1) / (1024.0 * 1024.0) : 0;
    state.SetLabel("target: added_per_first <= 0.333");
}

BENCHMARK(BM_Supporters)->Arg(1)->Arg(2)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace desktopsupporterscpubench

BENCHMARK_MAIN();
