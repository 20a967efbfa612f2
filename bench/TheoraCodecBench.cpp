// Theora at 640 × 480 and quality 32 through the codec wrapper beside the bare library loop on the
// same pictures and packets: encode (theora_encode_YUVin and theora_encode_packetout) and decode
// (theora_decode_packetin and theora_decode_YUVout). Target: the wrapper within 1.1 × the loop.
#include "support/RoundRates.h"

#include "core/BCommand.h"
#include "media/video/CVideoCodecTheora.h"
#include "media/video/CVideoFrame.h"

#include <benchmark/benchmark.h>
#include <theora/theora.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace theoracodecbench {
namespace {

using rdmultimedia::CVideoFrame;
using rdmultimedia::IVideoCodec;
using rdmultimedia::VideoFormat;

// Four timed loops share one fixture: generated pictures, encoded once through the wrapper, yield
// the packets and header parameters that both decode loops start from. Each run makes its own
// encoder or decoder, so no codec state passes from one run to the next, and it takes pictures or
// packets in order, because a picture that is not a key frame builds on those before it. main
// builds the fixture first, runs the loops in rounds and turns median pictures per second into
// microseconds a picture and the wrapper's ratio to the bare loop.
constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kPictures = 64; // one key-frame period, so that the decode loop may start again

VideoFormat Yv12()
{
    VideoFormat format;
    format.pixelFormat = rdmultimedia::RDC_YV12;
    format.width = kWidth;
    format.height = kHeight;
    // A full luma plane and two chroma planes of a quarter its size: 307200 + 2 × 76800 = 460800
    // bytes, which is 12 bits a pixel and the size that Picture returns.
    format.bitsPerPixel = 12;
    format.planes = 3;
    return format;
}

// The result depends on n alone, so every run codes the same pictures. Between pictures the box
// moves and the luma noise changes, while the chroma stays the same.
std::vector<uint8_t> Picture(int n)
{
    const uint32_t s = kWidth * kHeight;
    std::vector<uint8_t> bytes(s + s / 2);
    // Seeding with n gives each picture its own noise, so the background is never an exact repeat
    // of the picture before.
    uint32_t state = 2463534242u + uint32_t(n);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            // The box is 100 × 150 pixels and moves 4 to the right with each picture: columns 100
            // to 199 at n = 0, 352 to 451 at n = 63, so it stays inside the 640 columns.
            const bool box = x >= uint32_t(100 + 4 * n) && x < uint32_t(200 + 4 * n) && y >= 150 && y < 300;
            // The top three bits of the state add noise of 0 to 7. The brightest background pixel
            // is 40 + 127 + 59 + 7 = 233, so the sum never wraps in a byte.
            bytes[y * kWidth + x] = uint8_t(box ? 200 : 40 + x / 5 + y / 8 + (state >> 29));
        }
    for (uint32_t i = s; i < bytes.size(); ++i)
        bytes[i] = uint8_t(110 + (i % kWidth) / 20);
    return bytes;
}

// Packet k is the coding of picture k, and the packets decode only in this order and with these
// parameters, since one encoder made them all.
struct Fixture {
    std::vector<std::vector<uint8_t>> pictures;
    std::shared_ptr<rdhelper::BCommand> parameters;
    std::vector<std::vector<uint8_t>> packets;
    Fixture()
    {
        for (int n = 0; n < kPictures; ++n)
            pictures.push_back(Picture(n));
        std::shared_ptr<IVideoCodec> encoder;
        rdmultimedia::CreateVideoEncoder(encoder, parameters, rdmultimedia::kVideoCodecTheora, Yv12());
        for (const auto& bytes : pictures) {
            CVideoFrame picture(Yv12(), bytes.data(), uint32_t(bytes.size()), false);
            // The result is used without a check, so the encoder has to return a packet for each
            // picture. The bytes are copied out because the packet is released at the end of the
            // pass.
            const auto packet = encoder->Process(picture);
            packets.emplace_back(packet->GetData(), packet->GetData() + packet->GetDataSize());
        }
    }
};

const Fixture& TheFixture()
{
    // Built on the first call and then shared; the call in main keeps the encoding of 64 pictures
    // out of the measured runs.
    static const Fixture fixture;
    return fixture;
}

void BM_WrapperEncode(benchmark::State& state)
{
    std::shared_ptr<IVideoCodec> encoder;
    std::shared_ptr<rdhelper::BCommand> parameters;
    rdmultimedia::CreateVideoEncoder(encoder, parameters, rdmultimedia::kVideoCodecTheora, Yv12());
    std::vector<std::unique_ptr<CVideoFrame>> frames;
    // The frames are made ahead of the loop, so that only Process is timed.
    for (const auto& bytes : TheFixture().pictures)
        frames.push_back(std::make_unique<CVideoFrame>(Yv12(), bytes.data(), uint32_t(bytes.size()), false));
    size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder->Process(*frames[n++ % frames.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareEncode(benchmark::State& state)
{
    theora_info info;
    theora_info_init(&info);
    // The settings have to stay equal to the wrapper's for the two times to be comparable. The
    // rate below is 30000000 / 1000000 = 30 pictures a second, and the key-frame period of 64
    // equals kPictures.
    info.width = info.frame_width = kWidth;
    info.height = info.frame_height = kHeight;
    info.fps_numerator = 30000000;
    info.fps_denominator = 1000000;
    info.quality = 32;
    info.quick_p = 1;
    info.dropframes_p = 1;
    info.keyframe_auto_p = 1;
    info.keyframe_frequency = info.keyframe_frequency_force = 64;
    info.keyframe_auto_threshold = 85;
    info.keyframe_mindistance = 12;
    info.noise_sensitivity = 1;
    info.sharpness = 2;
    theora_state encoder{};
    theora_encode_init(&encoder, &info);
    theora_info_clear(&info);
    const auto& pictures = TheFixture().pictures;
    size_t n = 0;
    for (auto _ : state) {
        const auto& bytes = pictures[n++ % pictures.size()];
        // YV12 stores V before U, while yuv_buffer takes u before v: u therefore starts at 307200
        // × 5 / 4 = 384000 and v at 307200. The casts are needed because the structure has no
        // const pointers; encoding only reads them.
        yuv_buffer buffer{int(kWidth), int(kHeight), int(kWidth), int(kWidth / 2), int(kHeight / 2), int(kWidth / 2),
                          const_cast<uint8_t*>(bytes.data()),
                          const_cast<uint8_t*>(bytes.data()) + kWidth * kHeight * 5 / 4,
                          const_cast<uint8_t*>(bytes.data()) + kWidth * kHeight};
        theora_encode_YUVin(&encoder, &buffer);
        ogg_packet packet{};
        // The 0 says that this is not the last picture of the stream. The packet's bytes belong to
        // the encoder, so only the pointer is looked at and nothing is freed here.
        theora_encode_packetout(&encoder, 0, &packet);
        benchmark::DoNotOptimize(packet.packet);
    }
    theora_clear(&encoder);
    state.SetItemsProcessed(state.iterations());
}

void BM_WrapperDecode(benchmark::State& state)
{
    std::shared_ptr<IVideoCodec> decoder;
    rdmultimedia::CreateVideoDecoder(decoder, *TheFixture().parameters);
    const auto& packets = TheFixture().packets;
    size_t n = 0;
    for (auto _ : state) {
        const auto& packet = packets[n++ % packets.size()];
        // The frame around the packet is made inside the loop, so its cost counts towards the
        // wrapper's time, unlike in the encode run.
        benchmark::DoNotOptimize(decoder->Process(CVideoFrame(packet.data(), uint32_t(packet.size()), false)));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareDecode(benchmark::State& state)
{
    const auto& parameters = *TheFixture().parameters;
    theora_info info;
    theora_comment comment;
    theora_info_init(&info);
    theora_comment_init(&comment);
    // Parameters 10, 11 and 12 hold the stream's three header packets. They must go in by this
    // order before the decoder is initialised, and only the first, id 10, is marked as the
    // beginning of the stream.
    for (uint8_t id = 10; id <= 12; ++id) {
        const auto bytes = parameters.GetParam(id);
        ogg_packet header{};
        header.packet = bytes.data.get();
        header.bytes = long(bytes.length);
        header.b_o_s = id == 10;
        header.packetno = id - 9;
        theora_decode_header(&info, &comment, &header);
    }
    theora_state decoder{};
    theora_decode_init(&decoder, &info);
    theora_comment_clear(&comment);
    theora_info_clear(&info);
    const auto& packets = TheFixture().packets;
    size_t n = 0;
    for (auto _ : state) {
        const auto& bytes = packets[n++ % packets.size()];
        ogg_packet packet{};
        packet.packet = const_cast<uint8_t*>(bytes.data());
        packet.bytes = long(bytes.size());
        theora_decode_packetin(&decoder, &packet);
        yuv_buffer buffer{};
        // This fills in pointers to the decoder's own picture without copying the pixels, so the
        // loop's time holds no copy out.
        theora_decode_YUVout(&decoder, &buffer);
        benchmark::DoNotOptimize(buffer.y);
    }
    theora_clear(&decoder);
    state.SetItemsProcessed(state.iterations());
}

} // namespace
} // namespace theoracodecbench

int main(int argc, char** argv)
{
    using namespace theoracodecbench;
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const std::vector<rdbench::RoundEntry> entries = {{"wrapper encode", BM_WrapperEncode},
                                                      {"bare encode", BM_BareEncode},
                                                      {"wrapper decode", BM_WrapperDecode},
                                                      {"bare decode", BM_BareDecode}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        // A fixed 256 iterations make four whole passes over the 64 pictures, so each run has the
        // same share of key frames however fast it is.
        run.Unit(benchmark::kMicrosecond)->Iterations(kPictures * 4);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* what : {"encode", "decode"}) {
        // The names put together here must match the entries above, or no median is found for
        // them.
        const double ours = reporter.Median(std::string("wrapper ") + what);
        const double bare = reporter.Median(std::string("bare ") + what);
        // Both values are rates, so bare over ours is the wrapper's time over the loop's: 500
        // pictures a second bare against 400 wrapped gives 1.25. A ratio that is not above 0 is
        // reported as not met.
        const double ratio = rdbench::Ratio(bare, ours);
        std::printf("640 x 480 Theora %s at quality 32: wrapper %.0f us, bare loop %.0f us a picture, %.3f x the "
                    "loop's time (target 1.1): %s\n",
                    what, rdbench::NanosecondsPer(ours) / 1e3, rdbench::NanosecondsPer(bare) / 1e3, ratio,
                    ratio > 0 && ratio <= 1.1 ? "met" : "NOT met");
    }
    return 0;
}
