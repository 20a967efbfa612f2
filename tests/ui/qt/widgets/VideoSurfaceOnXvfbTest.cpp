// A video tile's OpenGL view as a person sees it on an X display with Mesa's software renderer:
// colour bars scaled to twice their size look as the CPU converts them, within two levels a
// channel.
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/LineProgram.h"
#include "support/PpmPicture.h"
#include "support/ScratchFolder.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace videosurfaceonxvfbtest {
namespace {

using Fields = rdtest::LineProgram::Fields;

TEST(VideoSurfaceOnXvfbTest, TheOpenGLViewDrawsScaledBarsAsTheCpuConvertsThem)
{
    rdtest::XvfbServer xvfb{"1024x768x24"};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::XvfbScreen screen(xvfb.Name());
    ASSERT_TRUE(screen.Connected());
    rdtest::ScratchFolder scratch;
    rdtest::LineProgram program(RD_VIDEO_GL_PATTERN_PATH, xvfb.Name(),
                                {"HOME=" + scratch.Path().string(), "LIBGL_ALWAYS_SOFTWARE=1"}, "quit");
    ASSERT_TRUE(program.Started());

    const auto expectedPath = scratch.Path() / "expected.ppm";
    Fields state;
    ASSERT_TRUE(rdtest::Eventually([&] {
        state = program.Send("picture " + expectedPath.string());
        return state.count("drawn") && state.at("drawn") != "0";
    }, std::chrono::seconds(30))) << "the view drew no picture";
    EXPECT_EQ(state.at("gl"), "1") << "no OpenGL context on the X server";
    const auto expected = rdtest::ReadPpm(expectedPath);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(rdtest::Eventually([&] { return screen.WindowViewable(std::stoull(state.at("window"))); },
                                   std::chrono::seconds(30)));

    // Each picture pixel covers two by two screen pixels from the window's top left; the bars'
    // borders are left out, where the scaled sampling may take either neighbour.
    const auto picture = scratch.Path() / "window.ppm";
    int worst = -1;
    EXPECT_TRUE(rdtest::Eventually([&] {
        if (rdtest::RunOnDisplay({RD_WINDOW_PICTURE_PATH, "--display", xvfb.Name(), "--name", "The video tile.",
                                  "--out", picture.string()},
                                 xvfb.Name()) != 0)
            return false;
        const auto drawn = rdtest::ReadPpm(picture);
        if (!drawn || drawn->width < 2 * expected->width || drawn->height < 2 * expected->height)
            return false;
        worst = 0;
        for (int y = 1; y < expected->height - 1; y += 3)
            for (int x = 0; x < expected->width; ++x) {
                if (x % 20 == 0 || x % 20 == 19)
                    continue;
                const uint8_t* want = expected->At(x, y);
                const uint8_t* got = drawn->At(2 * x + 1, 2 * y + 1);
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(int(want[c]) - int(got[c])));
            }
        return worst <= 2;
    }, std::chrono::seconds(30))) << "a channel differs by " << worst << " levels";
}

} // namespace
} // namespace videosurfaceonxvfbtest
