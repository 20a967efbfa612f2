// The pointer's cursor read back from an Xvfb: a window of the test defines a two-colour cursor,
// the pointer is moved into it, and the reader gives that shape (straight ARGB, hot spot), the
// pointer's position, and a new serial only for a new shape.
#include "platform/XCursorImage.h"

#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

namespace {

using rdplatform::XCursorImage;

TEST(XCursorImageTest, ReadsTheShapeAndPositionOfTheCursorShown)
{
    rdtest::XvfbServer xvfb("320x240x24");
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::XvfbScreen screen(xvfb.Name());
    ASSERT_TRUE(screen.Connected());
    std::string problem;
    const auto reader = XCursorImage::Open(xvfb.Name(), &problem);
    ASSERT_TRUE(reader) << problem;

    // 8 × 2: the first row's left half white, its right half black; the second row transparent
    // but for its first pixel, white.
    screen.ShowCursorWindow(40, 30, 100, 80, 8, 2, {0x0F, 0x01}, {0xFF, 0x01}, 3, 1);
    const auto picture = reader->Read();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 8u);
    EXPECT_EQ(picture->height, 2u);
    EXPECT_EQ(picture->xHot, 3u);
    EXPECT_EQ(picture->yHot, 1u);
    EXPECT_EQ(picture->x, 90);
    EXPECT_EQ(picture->y, 70);
    const uint32_t w = 0xFFFFFFFF, b = 0xFF000000;
    EXPECT_EQ(picture->argb, (std::vector<uint32_t>{w, w, w, w, b, b, b, b, w, 0, 0, 0, 0, 0, 0, 0}));

    // The same shape elsewhere keeps its serial; a caller that knows it gets no pixels again.
    EXPECT_EQ(reader->Read()->serial, picture->serial);
    const auto known = reader->Read(picture->serial);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->serial, picture->serial);
    EXPECT_EQ(known->width, 8u);
    EXPECT_TRUE(known->argb.empty());
    // Another shape gets a new serial, and its pixels.
    screen.ShowCursorWindow(200, 100, 50, 50, 8, 1, {0x00}, {0xFF}, 0, 0);
    const auto second = reader->Read(picture->serial);
    ASSERT_TRUE(second);
    EXPECT_NE(second->serial, picture->serial);
    EXPECT_EQ(second->argb, std::vector<uint32_t>(8, b));
    EXPECT_EQ(second->x, 225);
}

TEST(XCursorImageTest, NoDisplayNoReader)
{
    std::string problem;
    EXPECT_FALSE(XCursorImage::Open(":65000", &problem));
    EXPECT_FALSE(problem.empty());
}

} // namespace
