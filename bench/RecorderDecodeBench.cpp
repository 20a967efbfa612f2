// The incoming-session recorder keeping its copy of a 1920 × 1080 32-bit screen: each frame is 16
// JPEG screen updates (quality 75) of 480 × 270 that the recorder decodes into its working image,
// then the region update that brings each rectangle (grown by 4 pixels) into the image the
// back-monitor widget shows. Beside it, the yardstick: tjDecompress2 of the same JPEG bytes into a
// buffer of the same stride, then memcpy of the same rectangles' rows. Two pictures alternate.
// Target: the recorder within 1.5 × the yardstick's time per frame.
#include "support/RoundRates.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "gui/host/CServerSessionRecorder.h"
#include "gui/host/PixelDepthConversion.h"
#include "screen/BitmapHelper.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "session/CServerClientBase.h"
#include "ui/kit/CMainThreadCall.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace recorderdecodebench {
namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kCellWidth = 480, kCellHeight = 270;

using rdgui::CServerSessionRecorder;
using rdhelper::BCommand;

class Session : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

// A desktop-like picture: panels, gradients and text-sized detail; the variant shifts it.
std::shared_ptr<rdshared::CBitmapBuffer> Picture(uint32_t variant)
{
    auto picture = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32);
    uint32_t state = 2463534242u + variant;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = picture->GetData() + size_t(y) * picture->GetStride() + size_t(x) * 4;
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const bool text = ((y + int32_t(variant) * 7) / 14) % 3 == 0 && (x / 400) % 2 == 0 && (state & 3) == 0;
            p[0] = text ? 20 : uint8_t(x * 255 / kWidth);
            p[1] = text ? 20 : uint8_t((y + int32_t(variant) * 40) * 255 / kHeight);
            p[2] = text ? 20 : uint8_t(((x / 64) + (y / 64) + variant) % 2 ? 200 : 120);
            p[3] = 0;
        }
    return picture;
}

struct Update {
    BCommand command;
    CRect rect;
    std::vector<uint8_t> jpeg;
};

struct Fixture {
    Fixture()
    {
        for (uint32_t variant = 0; variant < 2; ++variant) {
            const auto picture = Picture(variant);
            std::vector<Update>& frame = frames.emplace_back();
            for (int32_t top = 0; top < kHeight; top += kCellHeight)
                for (int32_t left = 0; left < kWidth; left += kCellWidth) {
                    const CRect rect(left, top, left + kCellWidth, top + kCellHeight);
                    const rdshared::EncodedUpdate encoded = rdshared::BitmapHelper::CreateUpdate(*picture, rect, 75);
                    Update update{BCommand(2, BCommand::ClassSession), rect,
                                  std::vector<uint8_t>(encoded.buffer->GetData(),
                                                       encoded.buffer->GetData() + encoded.buffer->GetLength())};
                    rdgui::WriteUpdateHeader(update.command, encoded);
                    update.command.SetParam(5, update.jpeg.data(), int32_t(update.jpeg.size()));
                    frame.push_back(std::move(update));
                }
        }

        rdgui::CMainThreadCall::SetLoop(loop);
        params->SessionID = 91;
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        session = std::make_shared<Session>(params);
        CServerSessionRecorder::Services services;
        services.sessionScreen = [](const CServerSessionRecorder::Session&) {
            return CServerSessionRecorder::ScreenGeometry{kWidth, kHeight, 32};
        };
        services.findBackMonitor = [](const CServerSessionRecorder::Session&) { return nullptr; };
        services.sendToDesktop = [](BCommand&) {};
        recorder = CServerSessionRecorder::Create(services);
        recorder->SetSession(session);
        // Waiting for the first keyframe: the updates are decoded, nothing is written to a file.
        recorder->RequestStart(rdgui::StoreSilently, L"/nonexistent");
        BCommand display(1, BCommand::ClassSession);
        display.SetParamU32(0, kWidth);
        display.SetParamU32(1, kHeight);
        display.SetParamU32(2, 32);
        recorder->ProcessCommand(display);
        const auto working = recorder->GetWorkingImage();
        pixels = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32, working ? working->GetStride() : 0);
        shown = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32, working ? working->GetStride() : 0);
    }

    std::vector<std::vector<Update>> frames;
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<Session> session;
    std::shared_ptr<CServerSessionRecorder> recorder;
    std::shared_ptr<rdshared::CBitmapBuffer> pixels;
    std::shared_ptr<rdshared::CBitmapBuffer> shown;
    tjhandle turbo = tjInitDecompress();
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_Recorder(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.recorder->IsStarting() || !f.recorder->GetWorkingImage()) {
        state.SkipWithError("the recorder is not decoding");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<Update>& frame = f.frames[next++ % f.frames.size()];
        for (const Update& update : frame)
            f.recorder->ProcessCommand(update.command);
        std::lock_guard lock(f.recorder->GetImageMutex());
        for (const Update& update : frame)
            f.recorder->UpdateRegion(update.rect);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TjDecompress2AndMemcpy(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const uint32_t stride = f.pixels->GetStride();
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<Update>& frame = f.frames[next++ % f.frames.size()];
        for (const Update& update : frame) {
            uint8_t* target = f.pixels->GetData() + size_t(update.rect.top) * stride + size_t(update.rect.left) * 4;
            if (tjDecompress2(f.turbo, update.jpeg.data(), (unsigned long)update.jpeg.size(), target,
                              update.rect.Width(), int(stride), update.rect.Height(), TJPF_RGBX, 0) != 0) {
                state.SkipWithError("tjDecompress2 failed");
                return;
            }
        }
        for (const Update& update : frame) {
            const int32_t left = std::max(0, update.rect.left - 4), right = std::min(kWidth, update.rect.right + 4);
            const int32_t top = std::max(0, update.rect.top - 4), bottom = std::min(kHeight, update.rect.bottom + 4);
            for (int32_t y = top; y < bottom; ++y)
                std::memcpy(f.shown->GetData() + size_t(y) * stride + size_t(left) * 4,
                            f.pixels->GetData() + size_t(y) * stride + size_t(left) * 4, size_t(right - left) * 4);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace
} // namespace recorderdecodebench

int main(int argc, char** argv)
{
    using namespace recorderdecodebench;
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const std::vector<rdbench::RoundEntry> entries = {{"recorder", BM_Recorder},
                                                      {"tjDecompress2+memcpy", BM_TjDecompress2AndMemcpy}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->MinTime(0.5);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("recorder"), yardstick = reporter.Median("tjDecompress2+memcpy");
    std::printf("1920 x 1080 frames of 16 JPEG updates, decoded and brought into the shown image, medians of %d "
                "rounds: recorder %.2f ms, tjDecompress2+memcpy %.2f ms, recorder at %.2f x the yardstick's time "
                "(target 1.5 or less)\n",
                rdbench::kRounds, ours > 0 ? 1e3 / ours : 0.0, yardstick > 0 ? 1e3 / yardstick : 0.0,
                ours > 0 ? yardstick / ours : 0.0);
    return 0;
}
