// One 1920 × 1080 frame of a desktop-like X screen through the whole screen path of a session, in
// frames per second: every pixel read from an Xvfb through XShm (as a change of the whole screen
// makes the desktop process's screen source read it), every tile
// encoded by the desktop process's tile encoder as an update of encoding 16 makes it (solid,
// two-colour and palette tiles as the recorder codes them, baseline JPEG tiles at quality 75, on
// its pool of threads; the acknowledgement request last), the commands sent in the desktop
// process's screen class by the session's legacy data sender (plain class stream, AES, CMD_DATA4,
// written on a thread of their own as the TCP connection writes them) over loopback TCP through
// the fake router, which relays the spliced session's commands, and on the far side read by the
// legacy data receiver and decoded by the controlling side's remote desktop. Each iteration is a
// whole frame: nothing is left out because it did not change. Not counted: the loopback IPC hops
// between the processes and the desktop process's own check decode of what it sends.
// The yardstick, in the same run over the same frame: an XShm capture of the whole screen by a
// second connection, TurboJPEG's tjCompress2 of it at the same library quality and sampling as the
// JPEG tiles (baseline), then tjDecompress2 of its output. Target: 30 frames/s, and ours at 0.5 ×
// the yardstick's rate or better. A progressive round without capture is shown beside it for
// information. The CRC-32 of the commands of a frame shows whether a change to the encoder kept
// its bytes. Without an X server the benchmark says so and ends with 0.
#include "support/RoundRates.h"
#include "support/ScreenFramePath.h"
#include "../tests/support/PixelBitmaps.h"
#include "../tests/support/ScreenPicture.h"
#include "../tests/support/XvfbScreen.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "platform/ScreenCapture.h"
#include "screen/CJPEGCompressor.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArraySessionRecorder.h"
#include "screen/CTileCache.h"
#include "desktop/DesktopScreenSender.h"
#include "desktop/DesktopSessionHost.h"
#include "desktop/DesktopTileEncoder.h"
#include "screen/JpegHeaderCache.h"

#include <benchmark/benchmark.h>
#include <boost/asio/error.hpp>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace screenframebench {
namespace {

using namespace rdbench::screen;

// The shared path, with what the yardstick and the rows of small changes add: the desktop
// process's damage-driven screen source, a second capture for the yardstick and the figures.
struct World : ScreenSession {
    World()
    {
        if (!problem.empty())
            return;
        // The small-change rows read through the damage-driven source.
        source = rdshared::DesktopSessionHost::OpenXScreen(xvfb.Name());
        yardstickCapture = rdplatform::ScreenCapture::Open(xvfb.Name());
        if (!source || source->Width() != kWidth || source->Height() != kHeight || !yardstickCapture ||
            !yardstickCapture->UsesSharedMemory()) {
            problem = "the X screen cannot be captured at 1920 x 1080";
            ready = false;
        }
    }

    std::unique_ptr<rdshared::IScreenSource> source;
    std::unique_ptr<rdplatform::ScreenCapture> yardstickCapture;
    // Per frame, summed over the timed ones.
    double captureSeconds = 0, encodeSeconds = 0, sendSeconds = 0, waitSeconds = 0;
    // The least, which a busy machine disturbs less.
    double encodeProcessorSeconds = 0, decodeProcessorSeconds = 0;
    double leastEncode = 1e9, leastSend = 1e9, leastFrame = 1e9;
    uint64_t timedFrames = 0;
    uint64_t frameBytes = 0;
    uint32_t commandsCrc = 0;
    // The tiles of the first frame that went as JPEG; the others decode exactly.
    std::vector<unsigned short> jpegTiles;

    // The rows of small changes: a client that draws on the screen and the desktop process's own
    // screen sender over the X screen source.
    std::unique_ptr<rdtest::XvfbScreen> pen;
    std::unique_ptr<DesktopScreenSender> deltaSender;
};

World& TheWorld()
{
    static World world;
    return world;
}

// The session recorder's commands of the screen as the first frame captured it, the
// acknowledgement request of that frame last: the recorder's bytes, which stay as they are.
uint32_t RecorderCrc(World& w)
{
    const auto recorder = rdshared::CTileArraySessionRecorder::Create(
        kTile, int32_t(kWidth), int32_t(kHeight), int32_t(DesktopScreenSender::kBitsPerPixel),
        std::make_shared<rdshared::CTileCache>(), std::make_shared<rdshared::JpegHeaderCache>());
    std::vector<BCommand> commands;
    recorder->EncodeTiles(w.trigger, w.screen, commands);
    BCommand request(rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    request.SetParamU32(rdshared::CScreenUpdateDecompressor::kParamAcknowledge, 1);
    request.SetParamU32(rdshared::CScreenUpdateDecompressor::kParamGeneration, kUpdateStream);
    commands.push_back(std::move(request));
    return CommandsCrc(commands);
}

// One whole frame from the X server to the controlling side's bitmap; false (with the reason in
// the state) when it did not arrive whole.
bool OneFrame(World& w, benchmark::State* state)
{
    FrameTimes times;
    std::string failure;
    // The bytes of the untimed frame, to show that a faster encoder codes the same, and which tiles
    // went as JPEG.
    const auto encoded = [&w](const std::vector<BCommand>& commands) {
        w.commandsCrc = CommandsCrc(commands);
        for (const BCommand& command : commands)
            if (command.GetParamU8(rdshared::CScreenUpdateDecompressor::kParamEncoding).value == kEncodingJpeg)
                for (const unsigned short index : w.encoder->ReadTileList(command))
                    w.jpegTiles.push_back(index);
    };
    if (!w.PassFrame(times, state ? nullptr : std::function<void(const std::vector<BCommand>&)>(encoded), failure)) {
        if (state)
            state->SkipWithError(failure.c_str());
        return false;
    }
    w.frameBytes = times.bytes;
    if (state) {
        w.captureSeconds += times.capture;
        w.encodeSeconds += times.encode;
        w.sendSeconds += times.send;
        w.waitSeconds += times.wait;
        w.leastEncode = std::min(w.leastEncode, times.encode);
        w.encodeProcessorSeconds += times.encodeProcessor;
        w.decodeProcessorSeconds += times.decodeProcessor;
        w.leastSend = std::min(w.leastSend, times.send);
        w.leastFrame = std::min(w.leastFrame, times.capture + times.encode + times.send + times.wait);
        ++w.timedFrames;
    }
    return true;
}

void BM_Ours(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state)
        if (!OneFrame(w, &state))
            return;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// TurboJPEG over the frame: compressed, then its output decompressed; with `capture`, the frame
// captured from the X server first.
struct Turbo {
    Turbo(int flags, bool capture) : flags(flags), capture(capture) {}
    ~Turbo()
    {
        tjDestroy(compressor);
        tjDestroy(decompressor);
    }
    const int flags;
    const bool capture;
    tjhandle compressor = tjInitCompress();
    tjhandle decompressor = tjInitDecompress();
    std::vector<uint8_t> jpeg = std::vector<uint8_t>(tjBufSize(kWidth, kHeight, TJSAMP_444));
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
    rdshared::CBitmapBuffer screen{kWidth, kHeight, 32};
    unsigned long size = 0;
};

void TurboRound(benchmark::State& state, Turbo& turbo)
{
    World& w = TheWorld();
    const int quality = rdshared::CJPEGCompressor::LibraryQuality(rdshared::DesktopTileEncoder::kJpegQuality);
    for (auto _ : state) {
        const rdshared::CBitmapBuffer& frame = turbo.capture ? turbo.screen : *w.screen;
        if (turbo.capture && !w.yardstickCapture->CaptureScreen(turbo.screen.GetData(), turbo.screen.GetStride())) {
            state.SkipWithError("capture failed");
            return;
        }
        unsigned char* out = turbo.jpeg.data();
        turbo.size = (unsigned long)turbo.jpeg.size();
        if (tjCompress2(turbo.compressor, frame.GetData(), int(kWidth), int(frame.GetStride()), int(kHeight),
                        TJPF_BGRX, &out, &turbo.size, TJSAMP_444, quality, turbo.flags | TJFLAG_NOREALLOC) != 0 ||
            tjDecompress2(turbo.decompressor, turbo.jpeg.data(), turbo.size, turbo.pixels.data(), int(kWidth),
                          int(kWidth * 4), int(kHeight), TJPF_BGRX, 0) != 0) {
            state.SkipWithError("TurboJPEG failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TurboBaseline(benchmark::State& state)
{
    static Turbo turbo(0, true);
    TurboRound(state, turbo);
}

void BM_TurboProgressive(benchmark::State& state)
{
    static Turbo turbo(TJFLAG_PROGRESSIVE, false);
    TurboRound(state, turbo);
}

// Small changes, each timed from the drawing request to the X server until the controlling side
// has decoded the frame: the desktop process's screen sender over the X screen source (the wait
// for the change included), its commands sent through the router as above, decoded by the
// controlling side's remote desktop. Both ends form their frame lines as the programs do. The
// yardstick beside each: a memcpy of the tiles that changed.

std::unique_ptr<DesktopScreenSender> MakeDeltaSender(World& w)
{
    rdshared::IScreenSource* source = w.source.get();
    return DesktopScreenSender::Create(kWidth, kHeight, kUpdateStream,
                                       [source](rdshared::CBitmapBuffer& bitmap, rdshared::ScreenRefresh& refreshed) {
                                           return source->Capture(bitmap, refreshed);
                                       });
}

// Text-like marks on white, as the desktop's document shows them, shifted down by `scroll` rows.
std::vector<uint32_t> TextPatch(uint32_t width, uint32_t height, uint32_t seed, uint32_t scroll = 0)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t line = (y + scroll) / 20;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t mark = (line * 977 + x / 8 * 131 + seed * 7919) % 3;
            pixels[size_t(y) * width + x] = (y + scroll) % 20 < 14 && x % 8 < 6 && mark == 0 ? 0x101010u : 0xFFFFFFu;
        }
    }
    return pixels;
}

// Smooth shading with noise, as the desktop's photo.
std::vector<uint32_t> PhotoPatch(uint32_t width, uint32_t height, uint32_t seed)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    std::mt19937 random(seed);
    for (uint32_t v = 0; v < height; ++v)
        for (uint32_t u = 0; u < width; ++u) {
            const uint32_t n = random() % 24;
            const uint32_t b = uint32_t(128 + 90 * std::sin((u + seed * 13) / 17.0)) + n / 2;
            const uint32_t g = (v + seed * 5) * 3 % 200 + n;
            const uint32_t r = ((u + v) % 60 < 30 ? 200 - u : 60 + v) % 256 + n / 3;
            pixels[size_t(v) * width + u] = std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
        }
    return pixels;
}

struct Change {
    Change(const char* name, int32_t x, int32_t y, uint32_t width, uint32_t height,
           std::array<std::vector<uint32_t>, 2> variants, bool exact)
        : name(name), x(x), y(y), width(width), height(height), variants(std::move(variants)), exact(exact)
    {
    }

    const char* name;
    int32_t x, y;
    uint32_t width, height;
    // Drawn in turns, so that each frame changes the same tiles.
    std::array<std::vector<uint32_t>, 2> variants;
    // Whether the tiles decode to the same pixels (all but JPEG tiles).
    bool exact = true;
    uint64_t drawn = 0;
    // Seconds from the drawing to the decoded frame, and of the whole frame with the reply and the
    // look at the screen after it, of every timed frame.
    std::vector<double> latencies, frames;
    // Of the latencies: the drawing, the wait for the change with the sender's frame, the sending.
    std::vector<double> draws, updates, sends;

    std::vector<unsigned short> Tiles() const
    {
        std::vector<unsigned short> tiles;
        for (int32_t row = y / kTile; row <= (y + int32_t(height) - 1) / kTile; ++row)
            for (int32_t column = x / kTile; column <= (x + int32_t(width) - 1) / kTile; ++column)
                tiles.push_back(static_cast<unsigned short>(row * kColumns + column));
        return tiles;
    }
};

std::vector<Change>& Changes()
{
    static std::vector<Change> changes = [] {
        std::vector<Change> all;
        all.emplace_back("photo", 1280, 256, 64, 64, std::array{PhotoPatch(64, 64, 1), PhotoPatch(64, 64, 2)}, false);
        const std::vector<uint32_t> red(64 * 64, 0xC04020u), blue(64 * 64, 0x2040C0u);
        all.emplace_back("solid", 1344, 768, 64, 64, std::array{red, blue}, true);
        all.emplace_back("text", 320, 384, 64, 64, std::array{TextPatch(64, 64, 1), TextPatch(64, 64, 2)}, true);
        all.emplace_back("straddling", 608, 480, 64, 64, std::array{TextPatch(64, 64, 3), TextPatch(64, 64, 4)}, true);
        // A tenth of the tiles: 17 × 3 tiles of the document, scrolled by a line and back.
        all.emplace_back("tenth", 64, 192, 17 * 64, 3 * 64,
                         std::array{TextPatch(17 * 64, 3 * 64, 5, 0), TextPatch(17 * 64, 3 * 64, 5, 20)}, true);
        return all;
    }();
    return changes;
}

constexpr size_t kTenth = 4;

// One change through the whole path; false with the reason when it did not arrive as drawn.
bool DeltaFrame(World& w, Change& change, bool timed, std::string& problem)
{
    DesktopScreenSender& sender = *w.deltaSender;
    const std::vector<uint32_t>& picture = change.variants[change.drawn++ % 2];
    const uint64_t before = w.controlling->Frames();
    const Clock::time_point start = Clock::now();
    w.pen->PutPixels(change.x, change.y, change.width, change.height, picture);
    const Clock::time_point drawn = Clock::now();
    std::vector<BCommand> commands;
    for (int wait = 0; commands.empty() && wait < 50; ++wait) {
        w.source->WaitForChange(std::chrono::milliseconds(100));
        commands = sender.NextUpdate();
    }
    if (commands.empty()) {
        problem = "the change was not seen";
        return false;
    }
    const Clock::time_point updated = Clock::now();
    for (BCommand& command : commands)
        w.Send(command);
    const Clock::time_point sent = Clock::now();
    if (!w.controlling->WaitForFrames(before + 1)) {
        problem = "the frame did not arrive";
        return false;
    }
    const Clock::time_point decoded = Clock::now();
    w.session->LegacyDataCmdSenderMember->RemoveAcknowledged(w.session->PacketTracerInstance->LastPacketSent());
    BCommand reply(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
    reply.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, sender.GetFrameNumber());
    if (!sender.TakeReply(reply)) {
        problem = "the reply was not taken";
        return false;
    }
    // The session looks at the screen once after each reply; nothing changed since.
    if (!sender.NextUpdate().empty()) {
        problem = "a frame without a change";
        return false;
    }
    if (timed) {
        change.latencies.push_back(std::chrono::duration<double>(decoded - start).count());
        change.frames.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        change.draws.push_back(std::chrono::duration<double>(drawn - start).count());
        change.updates.push_back(std::chrono::duration<double>(updated - drawn).count());
        change.sends.push_back(std::chrono::duration<double>(sent - updated).count());
    }
    if (sender.GetLastTiles() != change.Tiles()) {
        problem = "the frame carried " + std::to_string(sender.GetLastTiles().size()) + " tiles, not " +
                  std::to_string(change.Tiles().size());
        return false;
    }
    return true;
}

// Whether the controlling side shows the changed tiles as the sender captured them.
bool DecodedAsDrawn(World& w, const Change& change)
{
    const rdshared::CBitmapBuffer& decoded = w.controlling->Decoded();
    const rdshared::CBitmapBuffer& screen = w.deltaSender->GetScreen();
    for (const unsigned short index : change.Tiles()) {
        const int32_t left = index % kColumns * kTile, top = index / kColumns * kTile;
        const CRect tile(left, top, std::min<int32_t>(left + kTile, kWidth), std::min<int32_t>(top + kTile, kHeight));
        if (change.exact) {
            for (int32_t y = tile.top; y < tile.bottom; ++y)
                if (std::memcmp(decoded.GetData() + size_t(y) * decoded.GetStride() + size_t(left) * 4,
                                screen.GetData() + size_t(y) * screen.GetStride() + size_t(left) * 4,
                                size_t(tile.Width()) * 4) != 0)
                    return false;
        } else if (rdtest::RectPsnr32(decoded, screen, tile) < 30) {
            return false;
        }
    }
    return true;
}

template <size_t Index>
void BM_Delta(benchmark::State& state)
{
    World& w = TheWorld();
    Change& change = Changes()[Index];
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    std::string problem;
    for (auto _ : state) {
        if (!DeltaFrame(w, change, true, problem)) {
            state.SkipWithError(problem.c_str());
            break;
        }
        state.SetIterationTime(Index == kTenth ? change.frames.back() : change.latencies.back());
    }
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

template <size_t Index>
void BM_CopyTiles(benchmark::State& state)
{
    const World& w = TheWorld();
    const std::vector<unsigned short> tiles = Changes()[Index].Tiles();
    const rdshared::CBitmapBuffer& screen = w.deltaSender->GetScreen();
    static std::vector<uint8_t> copy(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        for (const unsigned short index : tiles) {
            const int32_t left = index % kColumns * kTile, top = index / kColumns * kTile;
            const size_t bytes = size_t(std::min<int32_t>(kTile, int32_t(kWidth) - left)) * 4;
            for (int32_t y = top; y < std::min<int32_t>(top + kTile, kHeight); ++y) {
                const size_t offset = size_t(y) * screen.GetStride() + size_t(left) * 4;
                std::memcpy(copy.data() + offset, screen.GetData() + offset, bytes);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The rows of small changes; 1 when the path did not carry them as drawn.
int RunDeltaRows(World& w)
{
    w.pen = std::make_unique<rdtest::XvfbScreen>(w.xvfb.Name());
    w.deltaSender = MakeDeltaSender(w);
    if (!w.pen->Connected() || !w.deltaSender) {
        std::printf("ScreenFrameBench: no drawing client or screen sender for the small changes\n");
        return 1;
    }
    // The sender's first frame: its display parameters, then every tile.
    BCommand parameters = w.deltaSender->MakeDisplayParams();
    w.Send(parameters);
    const uint64_t before = w.controlling->Frames();
    std::vector<BCommand> first = w.deltaSender->NextUpdate();
    for (BCommand& command : first)
        w.Send(command);
    BCommand reply(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
    reply.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, w.deltaSender->GetFrameNumber());
    if (first.empty() || !w.controlling->WaitForFrames(before + 1) || !w.deltaSender->TakeReply(reply)) {
        std::printf("ScreenFrameBench: the small changes' first frame did not arrive\n");
        return 1;
    }
    for (Change& change : Changes()) {
        std::string problem;
        // Both variants once, then a check that the last one is what the controlling side shows.
        for (int i = 0; i < 2; ++i)
            if (!DeltaFrame(w, change, false, problem)) {
                std::printf("ScreenFrameBench: %s change: %s\n", change.name, problem.c_str());
                return 1;
            }
        if (!DecodedAsDrawn(w, change)) {
            std::printf("ScreenFrameBench: %s change: not decoded as drawn\n", change.name);
            return 1;
        }
    }
    benchmark::ClearRegisteredBenchmarks();
    const std::vector<rdbench::RoundEntry> entries = {
        {"delta photo", BM_Delta<0>},       {"memcpy photo", BM_CopyTiles<0>},
        {"delta solid", BM_Delta<1>},       {"memcpy solid", BM_CopyTiles<1>},
        {"delta text", BM_Delta<2>},        {"memcpy text", BM_CopyTiles<2>},
        {"delta straddling", BM_Delta<3>},  {"memcpy straddling", BM_CopyTiles<3>},
        {"delta tenth", BM_Delta<kTenth>}, {"memcpy tenth", BM_CopyTiles<kTenth>}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
        if (entry.name.rfind("delta", 0) == 0)
            run.Unit(benchmark::kMillisecond)->Iterations(60)->UseManualTime();
        else
            run.Unit(benchmark::kMicrosecond)->MinTime(0.1)->UseRealTime();
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (size_t i = 0; i < Changes().size(); ++i) {
        const Change& change = Changes()[i];
        const double copy = rdbench::NanosecondsPer(reporter.Median(std::string("memcpy ") + change.name)) / 1e6;
        if (i == kTenth) {
            const double ours = Median(change.frames);
            std::printf("%zu of %d tiles changed (text, scrolled), drawn to decoded with the reply and the next look, "
                        "median of %zu frames: ours %.1f frames/s (%.2f ms), memcpy of the changed tiles %.0f "
                        "frames/s, ours at %.5f x the yardstick's rate (target: 60 frames/s or more)\n",
                        change.Tiles().size(), kColumns * kRows, change.frames.size(), ours > 0 ? 1 / ours : 0,
                        1e3 * ours, copy > 0 ? 1e3 / copy : 0, copy > 0 ? copy / (1e3 * ours) : 0);
        } else {
            const double ours = 1e3 * Median(change.latencies);
            std::printf("64 x 64 %s change (%zu tiles), drawn to decoded, median of %zu frames: ours %.3f ms, memcpy "
                        "of the changed tiles %.5f ms, ours at %.0f x the yardstick's time (target: 1.5 ms or "
                        "less)\n",
                        change.name, change.Tiles().size(), change.latencies.size(), ours, copy,
                        copy > 0 ? ours / copy : 0);
        }
        std::printf("  medians: drawing %.3f ms, wait and the sender's frame %.3f ms, sending %.3f ms\n",
                    1e3 * Median(change.draws), 1e3 * Median(change.updates), 1e3 * Median(change.sends));
    }
    return 0;
}

} // namespace
} // namespace screenframebench

int main(int argc, char** argv)
{
    using namespace screenframebench;
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    World& w = TheWorld();
    if (!w.ready) {
        std::printf("ScreenFrameBench: not run, no X server or session for it: %s\n", w.problem.c_str());
        return 0;
    }
    // A frame before the timing, to check that what arrives is the screen.
    if (!OneFrame(w, nullptr)) {
        std::printf("ScreenFrameBench: the first frame did not arrive whole\n");
        return 1;
    }
    double photo = 99;
    bool exact = true;
    for (int32_t row = 0; row < kRows; ++row)
        for (int32_t column = 0; column < kColumns; ++column) {
            const CRect tile(column * kTile, row * kTile, std::min<int32_t>((column + 1) * kTile, kWidth),
                             std::min<int32_t>((row + 1) * kTile, kHeight));
            const double psnr = rdtest::RectPsnr32(w.controlling->Decoded(), *w.screen, tile);
            const auto index = static_cast<unsigned short>(row * kColumns + column);
            if (std::find(w.jpegTiles.begin(), w.jpegTiles.end(), index) != w.jpegTiles.end())
                photo = std::min(photo, psnr);
            else
                exact = exact && psnr == 99.0;
        }
    if (w.last.jpegTiles == 0 || w.last.jpegTiles == w.last.tiles || photo < rdtest::ScreenPicture::kMinJpegPsnr ||
        !exact) {
        std::printf("ScreenFrameBench: the frame is not decoded as captured (JPEG tiles %u of %u, lowest JPEG tile "
                    "PSNR %.1f dB, other tiles %s)\n",
                    w.last.jpegTiles, w.last.tiles, photo, exact ? "exact" : "not exact");
        return 1;
    }
    const uint32_t recorderCrc = RecorderCrc(w);
    const std::vector<rdbench::RoundEntry> entries = {
        {"ours", BM_Ours},
        {"capture+tjCompress2+tjDecompress2", BM_TurboBaseline},
        {"progressive", BM_TurboProgressive}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), yardstick = reporter.Median("capture+tjCompress2+tjDecompress2"),
                 progressive = reporter.Median("progressive");
    const double frames = double(std::max<uint64_t>(w.timedFrames, 1));
    std::printf("1920 x 1080 frame captured, encoded (%u tiles, %u JPEG, %.2f MB of commands, %u threads), sent "
                "through the router and decoded, medians of %d rounds: ours %.1f frames/s (target 30), XShm capture + "
                "tjCompress2 + tjDecompress2 (baseline 4:4:4, the JPEG tiles' quality) %.1f frames/s, ours at %.2f x "
                "the yardstick's rate (target 0.5); progressive 4:4:4 without capture %.1f frames/s (ours at %.2f x)\n",
                w.last.tiles, w.last.jpegTiles, double(w.frameBytes) / 1e6, w.encoder->GetThreadCount(),
                rdbench::kRounds, ours, yardstick, rdbench::Ratio(ours, yardstick), progressive,
                rdbench::Ratio(ours, progressive));
    std::printf("  commands of a frame: CRC-32 %08x; the session recorder's of the same frame: CRC-32 %08x; lowest "
                "JPEG tile PSNR %.1f dB, the other tiles exact\n",
                w.commandsCrc, recorderCrc, photo);
    if (w.timedFrames > 0)
        std::printf("  ours per frame: capture %.2f ms, encode %.2f ms (processor %.2f ms), send %.2f ms, until "
                    "decoded %.2f ms (the link thread's processor %.2f ms); least encode %.2f ms, send %.2f ms, frame %.2f ms\n",
                    1e3 * w.captureSeconds / frames, 1e3 * w.encodeSeconds / frames,
                    1e3 * w.encodeProcessorSeconds / frames, 1e3 * w.sendSeconds / frames,
                    1e3 * w.waitSeconds / frames, 1e3 * w.decodeProcessorSeconds / frames, 1e3 * w.leastEncode, 1e3 * w.leastSend, 1e3 * w.leastFrame);
    return RunDeltaRows(w);
}
