#include "ui/widgets/VideoPicture.h"

#include "media/video/CVideoFrame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace rdgui {
namespace {

using rdmultimedia::CVideoFrame;
using rdmultimedia::VideoFormat;

// A YV12 picture over planes of the given sizes and strides.
struct Planes {
    Planes(uint32_t w, uint32_t h, int32_t yStride, uint32_t ySize, int32_t cStride, uint32_t cSize)
        : y(ySize, 100), u(cSize, 90), v(cSize, 240),
          frame(VideoFormat{w, h, 12, rdmultimedia::RDC_YV12, 3, 1}, y.data(), ySize, yStride, u.data(), v.data(), cSize,
                cStride, true)
    {
    }
    std::vector<uint8_t> y, u, v;
    CVideoFrame frame;
};

TEST(VideoPictureTest, FramesThatDoNotFitTheirBytesAreRefused)
{
    struct Case {
        const char* what;
        uint32_t w, h;
        int32_t yStride;
        uint32_t ySize;
        int32_t cStride;
        uint32_t cSize;
        bool taken;
    };
    const Case cases[] = {
        {"fitting", 8, 4, 8, 32, 4, 8, true},
        {"padded rows", 8, 4, 16, 56, 8, 12, true},
        {"luma stride below the width", 8, 4, 6, 32, 4, 8, false},
        {"luma plane too short", 8, 4, 8, 31, 4, 8, false},
        {"chroma plane too short", 8, 4, 8, 32, 4, 7, false},
        {"chroma stride below half the width", 8, 4, 8, 32, 3, 8, false},
        {"negative stride", 8, 4, -8, 32, 4, 8, false},
        {"no size", 0, 4, 8, 32, 4, 8, false},
        {"wider than 4096", 4098, 2, 4098, 8196, 2049, 2049, false},
    };
    VideoPictureMaker maker;
    uint64_t refused = 0;
    for (const auto& c : cases) {
        Planes planes(c.w, c.h, c.yStride, c.ySize, c.cStride, c.cSize);
        const auto picture = maker.Make(planes.frame);
        EXPECT_EQ(picture != nullptr, c.taken) << c.what;
        refused += c.taken ? 0 : 1;
    }
    EXPECT_EQ(maker.Refused(), refused);

    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(maker.Make(CVideoFrame(bytes, 4, true)), nullptr) << "an encoded packet";
}

TEST(VideoPictureTest, PlanarAndPackedPicturesBecomePacked422)
{
    VideoPictureMaker maker;
    Planes planes(4, 2, 4, 8, 2, 2);
    planes.y = {10, 11, 12, 13, 20, 21, 22, 23};
    planes.u = {100, 101};
    planes.v = {200, 201};
    const auto fromPlanes = maker.Make(planes.frame);
    ASSERT_NE(fromPlanes, nullptr);
    const std::vector<uint8_t> expected = {10, 100, 11, 200, 12, 101, 13, 201, 20, 100, 21, 200, 22, 101, 23, 201};
    EXPECT_EQ(std::vector<uint8_t>(fromPlanes->Data(), fromPlanes->Data() + fromPlanes->Size()), expected);

    // The same bytes as UYVY come out swapped into Y0 U Y1 V.
    std::vector<uint8_t> uyvy(16);
    for (size_t i = 0; i < 16; i += 2) {
        uyvy[i] = expected[i + 1];
        uyvy[i + 1] = expected[i];
    }
    CVideoFrame packed(VideoFormat{4, 2, 16, rdmultimedia::RDC_UYVY, 1, 1}, uyvy.data(), 16, false);
    const auto fromPacked = maker.Make(packed);
    ASSERT_NE(fromPacked, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(fromPacked->Data(), fromPacked->Data() + fromPacked->Size()), expected);
}

TEST(VideoPictureTest, TheCpuColoursAreStudioRangeBt601)
{
    YuyvPicture picture(2, 1);
    const uint8_t grey[4] = {235, 128, 16, 128}; // white and black
    std::copy(grey, grey + 4, picture.Data());
    EXPECT_EQ(RgbOfYuyv(picture), (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
    const uint8_t red[4] = {81, 90, 81, 240};
    std::copy(red, red + 4, picture.Data());
    const auto rgb = RgbOfYuyv(picture);
    EXPECT_NEAR(rgb[0], 255, 2);
    EXPECT_NEAR(rgb[1], 0, 2);
    EXPECT_NEAR(rgb[2], 0, 2);
}

TEST(VideoPictureTest, OnlyTheNewestPendingPictureIsShown)
{
    VideoPictureSlots slots;
    EXPECT_FALSE(slots.CanDraw());
    EXPECT_FALSE(slots.Advance());

    const auto first = std::make_shared<const YuyvPicture>(2, 2);
    const auto second = std::make_shared<const YuyvPicture>(2, 2);
    EXPECT_TRUE(slots.SetNext(first));
    EXPECT_TRUE(slots.SetNext(second));
    EXPECT_EQ(slots.Replaced(), 1u);
    EXPECT_TRUE(slots.CanDraw());
    EXPECT_TRUE(slots.Advance());
    EXPECT_EQ(slots.Current(), second);
    EXPECT_EQ(slots.Next(), nullptr);

    // The shown picture again as pending: nothing to draw, and it does not count as replaced.
    EXPECT_FALSE(slots.SetNext(second));
    EXPECT_FALSE(slots.CanDraw());
    EXPECT_FALSE(slots.Advance());
    EXPECT_EQ(slots.Current(), second);
    EXPECT_EQ(slots.Replaced(), 1u);

    slots.SetNeedsReshape();
    EXPECT_TRUE(slots.CanDraw()) << "a resize redraws the shown picture";
}

TEST(VideoPictureTest, ANewPictureSizeLaysOutOnTwoDraws)
{
    VideoPictureSlots slots;
    EXPECT_TRUE(slots.TakeReshape(640, 480));
    EXPECT_TRUE(slots.TakeReshape(640, 480));
    EXPECT_FALSE(slots.TakeReshape(640, 480));
    slots.SetNeedsReshape();
    EXPECT_TRUE(slots.TakeReshape(640, 480));
    EXPECT_FALSE(slots.TakeReshape(640, 480));

    EXPECT_FALSE(slots.TakeContextReset());
    slots.SetNeedsContextReset();
    EXPECT_TRUE(slots.TakeContextReset());
    EXPECT_FALSE(slots.TakeContextReset());
}

TEST(VideoPictureTest, ThePictureFitsTheViewAtTheLowerLeft)
{
    EXPECT_EQ(FitVideoViewport(320, 120, 0, 0, 160, 120), (VideoViewport{0, 0, 320, 120, 1.0f}));
    EXPECT_EQ(FitVideoViewport(320, 480, 0, 0, 160, 120), (VideoViewport{0, 0, 320, 480, 2.0f}));
    EXPECT_EQ(FitVideoViewport(320, 480, 12.5f, 30, 160, 120), (VideoViewport{-12, -30, 320, 480, 2.0f}));
    EXPECT_EQ(FitVideoViewport(320, 480, 0, 0, 0, 120).scale, 1.0f);
}

} // namespace
} // namespace rdgui
