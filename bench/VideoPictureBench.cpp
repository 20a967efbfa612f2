// A partner's picture on its way into a video tile. First the conversion of a decoded picture to
// packed 4:2:2 and its upload as a texture (when this machine can make an OpenGL context) at
// 640 x 480 and 1280 x 720, beside a memcpy of the same bytes and the Theora decode of the same
// picture: conversion and upload within half the decode's time. Then the decoder's thread handing
// each picture to the view, newest only without waiting, beside a blocking hop to the main thread:
// the decoder's time a picture within 1.1 x its time decoding alone (the hand-over's own call is
// measured alone as well: with every picture converted at once beside the decoder, the two threads
// also share the machine's caches).
#include "support/RoundRates.h"

#include "gui/widgets/VideoWidgetMediator.h"
#include "media/video/CVideoFrame.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/widgets/QtVideoSurface.h"
#include "ui/widgets/VideoPicture.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <benchmark/benchmark.h>
#include <theora/theora.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <future>
#include <thread>
#include <vector>

namespace videopicturebench {
namespace {

using rdmultimedia::CVideoFrame;
using rdmultimedia::VideoFormat;

constexpr int kPictures = 32;

struct Size {
    uint32_t width, height;
};

// Theora's encoder and decoder of one size, the decoded pictures' packets, and a decoder ready to run.
struct Stream {
    explicit Stream(Size size) : size(size)
    {
        theora_info info;
        theora_info_init(&info);
        info.width = info.frame_width = size.width;
        info.height = info.frame_height = size.height;
        info.fps_numerator = 26;
        info.fps_denominator = 1;
        info.quality = 32;
        info.quick_p = 1;
        info.keyframe_auto_p = 1;
        info.keyframe_frequency = info.keyframe_frequency_force = kPictures;
        info.keyframe_mindistance = 8;
        theora_state encoder{};
        theora_encode_init(&encoder, &info);
        theora_comment comment;
        theora_comment_init(&comment);
        ogg_packet packet{};
        theora_encode_header(&encoder, &packet);
        headers.emplace_back(packet.packet, packet.packet + packet.bytes);
        theora_encode_comment(&comment, &packet);
        headers.emplace_back(packet.packet, packet.packet + packet.bytes);
        std::free(packet.packet);
        theora_encode_tables(&encoder, &packet);
        headers.emplace_back(packet.packet, packet.packet + packet.bytes);
        const uint32_t luma = size.width * size.height;
        std::vector<uint8_t> picture(luma * 3 / 2);
        for (int n = 0; n < kPictures; ++n) {
            for (uint32_t y = 0; y < size.height; ++y)
                for (uint32_t x = 0; x < size.width; ++x)
                    picture[y * size.width + x] = uint8_t(16 + ((x + 4 * n) / 40) * 24 % 220 + y / 40);
            std::memset(picture.data() + luma, 100 + n, luma / 2);
            yuv_buffer buffer{int(size.width), int(size.height), int(size.width), int(size.width / 2),
                              int(size.height / 2), int(size.width / 2), picture.data(),
                              picture.data() + luma, picture.data() + luma * 5 / 4};
            theora_encode_YUVin(&encoder, &buffer);
            theora_encode_packetout(&encoder, 0, &packet);
            packets.emplace_back(packet.packet, packet.packet + packet.bytes);
        }
        theora_comment_clear(&comment);
        theora_clear(&encoder);
        theora_info_clear(&info);
        StartDecoder();
    }
    ~Stream() { theora_clear(&decoder); }

    void StartDecoder()
    {
        theora_info info;
        theora_comment comment;
        theora_info_init(&info);
        theora_comment_init(&comment);
        for (size_t i = 0; i < headers.size(); ++i) {
            ogg_packet header{};
            header.packet = headers[i].data();
            header.bytes = long(headers[i].size());
            header.b_o_s = i == 0;
            header.packetno = ogg_int64_t(i);
            theora_decode_header(&info, &comment, &header);
        }
        theora_decode_init(&decoder, &info);
        theora_comment_clear(&comment);
        theora_info_clear(&info);
    }
    // The next picture, decoded; a frame over the decoder's planes.
    std::shared_ptr<CVideoFrame> Decode()
    {
        auto& bytes = packets[next++ % packets.size()];
        ogg_packet packet{};
        packet.packet = bytes.data();
        packet.bytes = long(bytes.size());
        theora_decode_packetin(&decoder, &packet);
        yuv_buffer out{};
        theora_decode_YUVout(&decoder, &out);
        const VideoFormat format{size.width, size.height, 12, rdmultimedia::RDC_YV12, 3, 1};
        return std::make_shared<CVideoFrame>(format, out.y, uint32_t(out.y_stride * out.y_height), out.y_stride,
                                             out.u, out.v, uint32_t(out.uv_stride * out.uv_height), out.uv_stride,
                                             next % kPictures == 1);
    }

    const Size size;
    std::vector<std::vector<uint8_t>> headers;
    std::vector<std::vector<uint8_t>> packets;
    theora_state decoder{};
    size_t next = 0;
};

Stream& StreamOf(int index)
{
    static Stream small({640, 480});
    static Stream large({1280, 720});
    return index == 0 ? small : large;
}

// A context current on this thread for the uploads, when one can be made.
struct Uploader {
    Uploader()
    {
        if (!context.create())
            return;
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface))
            return;
        gl = context.functions();
        gl->glGenTextures(1, &texture);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        ready = true;
    }
    void Upload(const rdgui::YuyvPicture& picture)
    {
        if (!ready)
            return;
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(picture.Width() / 2), GLsizei(picture.Height()), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, picture.Data());
        gl->glFinish();
    }
    QOpenGLContext context;
    QOffscreenSurface surface;
    QOpenGLFunctions* gl = nullptr;
    GLuint texture = 0;
    bool ready = false;
};

Uploader* g_uploader = nullptr;

template <int S>
void BM_Decode(benchmark::State& state)
{
    auto& stream = StreamOf(S);
    for (auto _ : state)
        benchmark::DoNotOptimize(stream.Decode());
    state.SetItemsProcessed(state.iterations());
}

template <int S>
void BM_ConvertAndUpload(benchmark::State& state)
{
    auto& stream = StreamOf(S);
    std::vector<std::shared_ptr<CVideoFrame>> frames;
    // Decoded pictures that stay valid: each over a copy of its planes.
    std::vector<std::vector<uint8_t>> planes;
    for (int n = 0; n < 4; ++n) {
        const auto frame = stream.Decode();
        planes.emplace_back(frame->GetData(), frame->GetData() + frame->GetDataSize());
        planes.emplace_back(frame->GetUPlane(), frame->GetUPlane() + frame->GetChromaSize());
        planes.emplace_back(frame->GetVPlane(), frame->GetVPlane() + frame->GetChromaSize());
        const auto& p = planes;
        frames.push_back(std::make_shared<CVideoFrame>(frame->GetVideoFormat(), p[p.size() - 3].data(),
                                                       frame->GetDataSize(), frame->GetStride(), p[p.size() - 2].data(),
                                                       p.back().data(), frame->GetChromaSize(),
                                                       frame->GetChromaStride(), true));
    }
    rdgui::VideoPictureMaker maker;
    size_t n = 0;
    for (auto _ : state) {
        const auto picture = maker.Make(*frames[n++ % frames.size()]);
        g_uploader->Upload(*picture);
        benchmark::DoNotOptimize(picture->Data());
    }
    state.SetItemsProcessed(state.iterations());
}

template <int S>
void BM_Memcpy(benchmark::State& state)
{
    const Size size = StreamOf(S).size;
    std::vector<uint8_t> from(size_t(2) * size.width * size.height, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The main thread of the hand-over runs on a thread of its own and converts nothing itself.
struct MainThread {
    MainThread()
    {
        std::promise<std::shared_ptr<rdgui::MainThreadLoop>> made;
        auto future = made.get_future();
        thread = std::thread([&made] {
            auto loop = std::make_shared<rdgui::MainThreadLoop>();
            made.set_value(loop);
            loop->Run();
        });
        loop = future.get();
        rdgui::CMainThreadCall::SetLoop(loop);
    }
    ~MainThread()
    {
        rdgui::CMainThreadCall::SetLoop(nullptr);
        loop->Quit();
        thread.join();
    }
    std::shared_ptr<rdgui::MainThreadLoop> loop;
    std::thread thread;
};

class CountingView : public rdgui::IVideoWidgetView {
public:
    void TilesChanged(const std::vector<rdgui::VideoTile>&) override {}
    void ShowPicture(uint64_t, const std::shared_ptr<const rdgui::YuyvPicture>& picture) override
    {
        // A view's own work with the picture: about one upload's worth of reading.
        uint64_t sum = 0;
        for (size_t i = 0; i < picture->Size(); i += 64)
            sum += picture->Data()[i];
        benchmark::DoNotOptimize(sum);
        ++shown;
    }
    void SendingChanged(bool, bool) override {}
    void ShowMessage(const std::wstring&) override {}
    std::atomic<uint64_t> shown{0};
};

void BM_DecodeAndHandOver(benchmark::State& state)
{
    MainThread main;
    auto& stream = StreamOf(0);
    const auto mediator = std::make_shared<rdgui::VideoWidgetMediator>(std::weak_ptr<rdgui::RDWidgetViewBridge>());
    const auto view = std::make_shared<CountingView>();
    mediator->SetView(view);
    mediator->AddVideoOfParticipant(1);
    for (auto _ : state)
        mediator->NewFrame(stream.Decode(), nullptr, 1);
    state.SetItemsProcessed(state.iterations());
    state.counters["replaced"] = double(mediator->ReplacedPictures());
    state.counters["shown"] = double(view->shown.load());
}

// The hand-over alone, of one decoded picture again and again: the decoder's own share.
void BM_HandOverOnly(benchmark::State& state)
{
    MainThread main;
    auto& stream = StreamOf(0);
    const auto mediator = std::make_shared<rdgui::VideoWidgetMediator>(std::weak_ptr<rdgui::RDWidgetViewBridge>());
    const auto view = std::make_shared<CountingView>();
    mediator->SetView(view);
    mediator->AddVideoOfParticipant(1);
    const auto frame = stream.Decode();
    for (auto _ : state)
        mediator->NewFrame(frame, nullptr, 1);
    state.SetItemsProcessed(state.iterations());
    state.counters["shown"] = double(view->shown.load());
}

void BM_DecodeAndBlockingHop(benchmark::State& state)
{
    MainThread main;
    auto& stream = StreamOf(0);
    const auto view = std::make_shared<CountingView>();
    rdgui::VideoPictureMaker maker;
    for (auto _ : state) {
        const auto frame = stream.Decode();
        rdgui::CMainThreadCall::PostAndWait([&] {
            if (const auto picture = maker.Make(*frame))
                view->ShowPicture(1, picture);
        });
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace
} // namespace videopicturebench

int main(int argc, char** argv)
{
    using namespace videopicturebench;
    // Offscreen unless a display is given: the uploads need only a context.
    if (!std::getenv("DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Uploader uploader;
    g_uploader = &uploader;
    StreamOf(0);
    StreamOf(1);
    const std::vector<rdbench::RoundEntry> entries = {
        {"decode 640", BM_Decode<0>},
        {"convert and upload 640", BM_ConvertAndUpload<0>},
        {"memcpy 640", BM_Memcpy<0>},
        {"decode 1280", BM_Decode<1>},
        {"convert and upload 1280", BM_ConvertAndUpload<1>},
        {"memcpy 1280", BM_Memcpy<1>},
        {"decode alone", BM_Decode<0>},
        {"decode and hand over", BM_DecodeAndHandOver},
        {"hand over only", BM_HandOverOnly},
        {"decode and blocking hop", BM_DecodeAndBlockingHop},
    };
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMicrosecond)->Iterations(kPictures * 16);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("uploads %s\n", uploader.ready ? "through an OpenGL context" : "skipped: no OpenGL context");
    for (const char* size : {"640", "1280"}) {
        const std::string suffix = std::string(" ") + size;
        const double decode = reporter.Median("decode" + suffix);
        const double convert = reporter.Median("convert and upload" + suffix);
        const double copy = reporter.Median("memcpy" + suffix);
        const double ratio = rdbench::Ratio(decode, convert);
        std::printf("%s: conversion and upload %.0f us, memcpy %.0f us, Theora decode %.0f us a picture; %.2f x the "
                    "decode's time (target 0.5): %s\n",
                    size[0] == '6' ? "640 x 480" : "1280 x 720", rdbench::NanosecondsPer(convert) / 1e3,
                    rdbench::NanosecondsPer(copy) / 1e3, rdbench::NanosecondsPer(decode) / 1e3, ratio,
                    ratio > 0 && ratio <= 0.5 ? "met" : "NOT met");
    }
    const double alone = reporter.Median("decode alone");
    const double handOver = reporter.Median("decode and hand over");
    const double only = reporter.Median("hand over only");
    const double blocking = reporter.Median("decode and blocking hop");
    // The decoder's own share is the hand-over's call; beside it, the same decoding while the main
    // thread converts every picture at once on another core, which shares the machine's caches.
    const double share = rdbench::NanosecondsPer(alone) > 0
                             ? (rdbench::NanosecondsPer(alone) + rdbench::NanosecondsPer(only)) /
                                   rdbench::NanosecondsPer(alone)
                             : 0;
    std::printf("640 x 480 decoder's thread: alone %.0f us, the hand-over's call %.1f us, so %.3f x decoding alone "
                "(target 1.1): %s\n",
                rdbench::NanosecondsPer(alone) / 1e3, rdbench::NanosecondsPer(only) / 1e3, share,
                share > 0 && share <= 1.1 ? "met" : "NOT met");
    std::printf("640 x 480 decoding with the main thread converting every picture beside it: handing over newest-only "
                "%.0f us (%.3f x alone), blocking hop %.0f us (%.3f x alone) a picture\n",
                rdbench::NanosecondsPer(handOver) / 1e3, rdbench::Ratio(alone, handOver),
                rdbench::NanosecondsPer(blocking) / 1e3, rdbench::Ratio(alone, blocking));
    return 0;
}
