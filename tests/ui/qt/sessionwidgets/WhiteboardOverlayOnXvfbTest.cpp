// The whiteboard's overlay on an X server that no compositing manager blends, read back as the
// desktop process captures the screen: its forms are there in their colour, the desktop shows
// through everywhere else, and an eraser stroke gives the desktop back.
#include "platform/ScreenCapture.h"
#include "support/Eventually.h"
#include "support/LineProgram.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace whiteboardoverlayonxvfbtest {
namespace {

using Fields = rdtest::LineProgram::Fields;

constexpr uint32_t kDesktop = 0x336699;
constexpr uint32_t kWidth = 640, kHeight = 480;

class WhiteboardOverlayOnXvfbTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
        m_screen->SetRootBackground(kDesktop);
        std::string problem;
        m_capture = rdplatform::ScreenCapture::Open(m_xvfb.Name(), &problem);
        ASSERT_TRUE(m_capture) << problem;
        m_program = std::make_unique<rdtest::LineProgram>(RD_WHITEBOARD_OVERLAY_PATH, m_xvfb.Name(),
                                                          std::vector<std::string>{}, "quit");
        ASSERT_TRUE(m_program->Started());
        const Fields state = m_program->Send("state");
        ASSERT_TRUE(state.count("window"));
        m_window = std::stoull(state.at("window"));
        ASSERT_TRUE(rdtest::Eventually([&] { return m_screen->WindowViewable(m_window); }, std::chrono::seconds(30)));
        EXPECT_EQ(state.at("shaped"), "1");
    }
    // The screen's pixel as the capture reads it, 0xRRGGBB.
    uint32_t At(int x, int y)
    {
        std::vector<uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
        if (!m_capture->CaptureScreen(pixels.data(), std::size_t(kWidth) * 4))
            return 0xFFFFFFFFu;
        const uint8_t* pixel = pixels.data() + (std::size_t(y) * kWidth + std::size_t(x)) * 4;
        return uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
    }
    static bool Reddish(uint32_t rgb) { return (rgb >> 16 & 0xFF) > 150 && (rgb >> 8 & 0xFF) < 60 && (rgb & 0xFF) < 60; }
    bool EventuallyAt(int x, int y, const std::function<bool(uint32_t)>& condition)
    {
        return rdtest::Eventually([&] { return condition(At(x, y)); }, std::chrono::seconds(30));
    }

    rdtest::XvfbServer m_xvfb{"640x480x24"};
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<rdplatform::ScreenCapture> m_capture;
    std::unique_ptr<rdtest::LineProgram> m_program;
    uint64_t m_window = 0;
};

TEST_F(WhiteboardOverlayOnXvfbTest, TheCaptureShowsTheFormsOverTheDesktopAndTheErasedPartsAsDesktop)
{
    // Nothing drawn yet: the overlay hides nothing.
    EXPECT_TRUE(EventuallyAt(320, 240, [](uint32_t rgb) { return rgb == kDesktop; }));
    ASSERT_EQ(m_program->Send("rectangle 100 100 300 200 ff0000").at("forms"), "1");
    // The outline's edges in the chosen colour; its inside and the rest of the screen the desktop.
    EXPECT_TRUE(EventuallyAt(100, 150, Reddish)) << std::hex << At(100, 150);
    EXPECT_TRUE(Reddish(At(200, 200))) << std::hex << At(200, 200);
    EXPECT_EQ(At(200, 150), kDesktop);
    EXPECT_EQ(At(500, 400), kDesktop);
    // The eraser over the left edge gives the desktop back there; the other edges stay.
    m_program->Send("erase 100 120 100 180");
    EXPECT_TRUE(EventuallyAt(100, 150, [](uint32_t rgb) { return rgb == kDesktop; })) << std::hex << At(100, 150);
    EXPECT_TRUE(Reddish(At(300, 150))) << std::hex << At(300, 150);
}

// A drawing tool makes the overlay take the mouse over the whole screen. The session's panel, shown
// before the overlay, stays above it once it shows, so that the tools stay in reach, while the
// rest of the screen is the overlay's.
TEST_F(WhiteboardOverlayOnXvfbTest, TheProgramsPanelStaysAboveTheOverlayWhenItShowsWithADrawingTool)
{
    constexpr uint32_t kPanel = 0x22aa44;
    m_program->Send("panel 400 50 200 300 22aa44");
    EXPECT_TRUE(EventuallyAt(500, 200, [](uint32_t rgb) { return rgb == kPanel; })) << std::hex << At(500, 200);
    m_program->Send("tool pencil");
    m_program->Send("reshow");
    ASSERT_TRUE(rdtest::Eventually([&] { return m_screen->WindowViewable(m_window); }, std::chrono::seconds(30)));
    // The overlay covers the desktop, and not the panel.
    EXPECT_TRUE(EventuallyAt(100, 100, [](uint32_t rgb) { return rgb != kDesktop; })) << std::hex << At(100, 100);
    EXPECT_EQ(At(500, 200), kPanel);
}

} // namespace
} // namespace whiteboardoverlayonxvfbtest
