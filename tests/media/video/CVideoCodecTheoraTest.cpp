/*
 * Exercises the Theora encoder and decoder through the two factory functions, with pictures made
 * in memory. Creating an encoder also yields a parameter command, and that command is all a
 * decoder is built from, so the tests pass it on either intact or deliberately altered. The round
 * trip feeds the packets of one codec to the other and measures the loss in luma; the other tests
 * cover unsuitable pictures, parameters, codec numbers and packets. Several expectations count log
 * lines, so the LogCapture has to exist before the call that logs.
 */
#include "media/video/CVideoCodecTheora.h"
#include "media/video/CVideoFrame.h"
#include "media/video/VideoConverters.h"

#include "core/BCommand.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "media/video/VideoPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdmultimedia::CVideoCodecTheora;
using rdmultimedia::CVideoFrame;
using rdmultimedia::IVideoCodec;
using rdtest::FormatOf;
namespace px = rdmultimedia;
using T = CVideoCodecTheora;

// Both pointers stay null when the factory does not know the codec number; FactoriesKnowOnlyTheora
// relies on that.
struct Encoder {
    std::shared_ptr<IVideoCodec> codec;
    std::shared_ptr<BCommand> parameters;
};

// The size is that of the encoded picture, and scale is the divisor that leads to it from the
// camera's: 320 × 240 with scale 2 takes pictures of 640 × 480.
Encoder MakeEncoder(uint32_t width, uint32_t height, uint32_t scale = 1)
{
    Encoder e;
    auto format = FormatOf(px::RDC_YV12, width, height, 12);
    format.scale = scale;
    px::CreateVideoEncoder(e.codec, e.parameters, px::kVideoCodecTheora, format);
    return e;
}

// Gives null for an unknown codec type, but an object that is not ready for a Theora command with
// bad sizes or headers. Callers have to tell these two outcomes apart.
std::shared_ptr<IVideoCodec> MakeDecoder(const BCommand& parameters)
{
    std::shared_ptr<IVideoCodec> decoder;
    px::CreateVideoDecoder(decoder, parameters);
    return decoder;
}

TEST(CVideoCodecTheoraTest, ParameterCommandCarriesSizeTypeAndTheThreeHeaders)
{
    const Encoder e = MakeEncoder(320, 240);
    ASSERT_TRUE(e.codec && e.parameters);
    ASSERT_TRUE(e.codec->IsReady());
    const BCommand& c = *e.parameters;
    EXPECT_EQ(c.GetType(), 41);
    EXPECT_EQ(c.GetParamU8(BCommand::ParamCommandClass).value, 4);
    EXPECT_EQ(c.GetParamU32(245).value, 5u);
    EXPECT_EQ(c.GetParamU16(T::ParamMarker).value, 1);
    EXPECT_EQ(c.GetParamU32(T::ParamCodecType).value, 4u);
    EXPECT_EQ(c.GetParamU32(T::ParamWidth).value, 320u);
    EXPECT_EQ(c.GetParamU32(T::ParamHeight).value, 240u);
    const uint8_t ids[] = {T::ParamHeaderIdentification, T::ParamHeaderComment, T::ParamHeaderTables};
    for (int i = 0; i < 3; ++i) {
        const auto header = c.GetParam(ids[i]);
        // A Theora header packet starts with a type byte, here 0x80, 0x81 and 0x82 in stream
        // order, and the six letters. Fewer than seven bytes would make the reads below run past
        // the end.
        ASSERT_GE(header.length, 7u);
        EXPECT_EQ(header.data[0], 0x80 + i);
        EXPECT_EQ(std::string(header.begin() + 1, header.begin() + 7), "theora");
    }
}

class TheoraRoundTrip : public testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(TheoraRoundTrip, DecodesThePicturesAbove30dB)
{
    const auto [width, height] = GetParam();
    const Encoder e = MakeEncoder(width, height);
    const auto decoder = MakeDecoder(*e.parameters);
    ASSERT_TRUE(decoder && decoder->IsReady());
    EXPECT_EQ(decoder->GetVideoFormat(), FormatOf(px::RDC_YV12, width, height, 12));
    int decoded = 0;
    // One encoder and one decoder see the pictures in order, because a Theora frame that is not a
    // key frame is decoded against earlier ones.
    for (uint32_t n = 0; n < 12; ++n) {
        auto scene = rdtest::MovingScene(width, height, n);
        // The frame wraps the scene's memory without copying it, so the scene has to outlive the
        // call to Process.
        CVideoFrame picture(FormatOf(px::RDC_YV12, width, height), scene.data(), uint32_t(scene.size()), false);
        const auto packet = e.codec->Process(picture);
        ASSERT_TRUE(packet);
        ASSERT_GT(packet->GetDataSize(), 0u);
        EXPECT_EQ(packet->GetKind(), CVideoFrame::KindEncoded);
        // There is no earlier picture to predict the first one from.
        if (n == 0) {
            EXPECT_TRUE(packet->IsKeyFrame());
        }
        // The packet's bytes belong to the encoder until the next picture: the receiver's copy.
        std::vector<uint8_t> bytes(packet->GetData(), packet->GetData() + packet->GetDataSize());
        const auto out = decoder->Process(CVideoFrame(bytes.data(), uint32_t(bytes.size()), packet->IsKeyFrame()));
        if (!out)
            continue;
        ++decoded;
        ASSERT_EQ(out->GetWidth(), width);
        // 30 dB stands for a mean squared error of about 65 (255² / 1000), a typical deviation of
        // some 8 levels out of 255.
        EXPECT_GT(rdtest::LumaPsnr(out->GetData(), out->GetStride(), scene.data(), int32_t(width), width, height), 30.0);
        // Its sizes cover the rows it names, a stride apart: readers that check them take it.
        ASSERT_GT(out->GetStride(), 0);
        // The last row needs only its pixels, not a whole stride: with a stride of 352, a 320 ×
        // 240 picture needs 352 × 239 + 320 = 84448 bytes. The stride was tested as positive
        // first, since a negative one would turn into a huge unsigned number here.
        EXPECT_GE(uint64_t(out->GetDataSize()), uint64_t(out->GetStride()) * (height - 1) + width);
        EXPECT_GE(uint64_t(out->GetChromaSize()), uint64_t(out->GetChromaStride()) * (height / 2 - 1) + width / 2);
        // The decoded picture converts for a view.
        CVideoFrame view(px::RDC_RGB_32);
        EXPECT_TRUE(view.ConvertFrom(*out));
    }
    // The loop passes over a picture the decoder did not return, so this count is what makes a gap
    // fail the test.
    EXPECT_EQ(decoded, 12);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TheoraRoundTrip,
                         testing::Values(std::pair{320u, 240u}, std::pair{640u, 480u}, std::pair{1024u, 768u}));

TEST(CVideoCodecTheoraTest, OtherLayoutsAreConvertedFirstOrRefused)
{
    rdtest::LogCapture log(0);
    // The camera picture below has twice this size and another layout, so it passes only if it is
    // both halved and turned into YV12.
    const Encoder e = MakeEncoder(320, 240, 2);
    std::vector<uint8_t> yuy2(640 * 480 * 2, 0x80);
    CVideoFrame camera(FormatOf(px::RDC_YUY2, 640, 480, 16), yuy2.data(), uint32_t(yuy2.size()), false);
    EXPECT_TRUE(e.codec->Process(camera));

    // A missing conversion is reported once per pair of layouts, so an earlier test could have
    // used up the line counted below.
    px::VideoConverters::ResetReportsForTesting();
    const Encoder full = MakeEncoder(320, 240);
    std::vector<uint8_t> rgb16(320 * 240 * 2);
    CVideoFrame unusable(FormatOf(px::RDC_RGB_16, 320, 240, 16), rgb16.data(), uint32_t(rgb16.size()), false);
    EXPECT_FALSE(full.codec->Process(unusable));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoFrame: no conversion from RDC_RGB_16 to RDC_YV12"), 1);

    // A picture of another size never reaches the library.
    auto small = rdtest::MovingScene(160, 120, 0);
    CVideoFrame wrong(FormatOf(px::RDC_YV12, 160, 120), small.data(), uint32_t(small.size()), false);
    EXPECT_FALSE(full.codec->Process(wrong));
    // The log covers the whole test, so a count of one also shows that the RGB_16 picture was
    // turned down before this point.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "theora encode in failed"), 1);
}

TEST(CVideoCodecTheoraTest, PartnerParametersOutsideTheBoundsOrTheHeadersAreRefused)
{
    const Encoder e320 = MakeEncoder(320, 240);
    struct Case {
        uint32_t width, height;
        bool garbleHeader;
        bool ready;
    };
    // Only the first row leaves size and headers as the encoder wrote them. The last one keeps the
    // size and spoils the identification header instead.
    const Case cases[] = {
        {320, 240, false, true},   {0, 240, false, false},     {1025, 768, false, false}, {640, 0, false, false},
        {65535, 65535, false, false}, {1024, 769, false, false}, {640, 480, false, false}, // headers say 320 × 240
        {320, 240, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.garbleHeader ? " garbled" : ""));
        rdtest::LogCapture log(0);
        // Each row alters a copy, so that its sizes and junk do not carry over into the next row
        // or into noTables.
        BCommand parameters(*e320.parameters);
        parameters.SetParamU32(T::ParamWidth, c.width);
        parameters.SetParamU32(T::ParamHeight, c.height);
        if (c.garbleHeader) {
            // Type byte and letters are right, so a check of the signature alone would let this
            // pass. The three bytes after them are too few for the version and size fields of an
            // identification header.
            const uint8_t junk[] = {0x80, 't', 'h', 'e', 'o', 'r', 'a', 9, 9, 9};
            parameters.SetParam(T::ParamHeaderIdentification, junk, sizeof(junk));
        }
        const auto decoder = MakeDecoder(parameters);
        // Refused parameters still give an object; the refusal shows in IsReady, and Process then
        // has to return nothing.
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->IsReady(), c.ready);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "got garbage video parameters from peer"), c.ready ? 0 : 1);
        uint8_t packet[] = {0, 1, 2};
        if (!c.ready) {
            EXPECT_FALSE(decoder->Process(CVideoFrame(packet, 3, false)));
        }
    }
    BCommand noTables(*e320.parameters);
    // Sizes and the other two headers are good here, so one absent header is enough for a refusal.
    noTables.SetEmptyParam(T::ParamHeaderTables);
    EXPECT_FALSE(MakeDecoder(noTables)->IsReady());
}

TEST(CVideoCodecTheoraTest, FactoriesKnowOnlyTheora)
{
    rdtest::LogCapture log(0);
    Encoder e;
    px::CreateVideoEncoder(e.codec, e.parameters, 5, FormatOf(px::RDC_YV12, 320, 240, 12));
    EXPECT_FALSE(e.codec || e.parameters);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoCodec: Codec 5 not supported"), 1);
    BCommand parameters(*MakeEncoder(320, 240).parameters);
    parameters.SetParamU32(T::ParamCodecType, 3);
    EXPECT_FALSE(MakeDecoder(parameters));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoCodec: Codec 3 not supported by this client version"), 1);
}

TEST(CVideoCodecTheoraTest, RandomPacketsAreSkippedAndNeverReadPastThePlanes)
{
    const Encoder e = MakeEncoder(320, 240);
    const auto decoder = MakeDecoder(*e.parameters);
    // The fixed seed makes the packets the same in each run, so a failure can be repeated.
    std::mt19937 random(7);
    CVideoFrame view(px::RDC_RGB_24);
    for (int i = 0; i < 200; ++i) {
        // Between 1 and 600 bytes; at least one, because bytes[0] is changed below.
        std::vector<uint8_t> bytes(1 + random() % 600);
        for (auto& b : bytes)
            b = uint8_t(random());
        if (i % 3 == 0)
            bytes[0] &= 0x3f; // a data packet, not a header
        // Most of these packets need not decode, so nothing is expected of the result. Converting
        // what does come out reads its planes row by row, which would expose planes shorter than
        // they claim.
        if (const auto out = decoder->Process(CVideoFrame(bytes.data(), uint32_t(bytes.size()), false)))
            view.ConvertFrom(*out);
    }
}

} // namespace
