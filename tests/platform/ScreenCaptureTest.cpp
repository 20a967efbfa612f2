#include "platform/ScreenCapture.h"
#include "screen/CBitmapBuffer.h"
#include "support/Eventually.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

namespace screencapturetest {
namespace {

using rdplatform::CaptureRect;
using rdplatform::CoalesceRectangles;
using rdplatform::ScreenCapture;

std::vector<CaptureRect> Sorted(std::vector<CaptureRect> rects)
{
    std::sort(rects.begin(), rects.end(), [](const CaptureRect& a, const CaptureRect& b) {
        return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
    });
    return rects;
}

TEST(CoalesceRectangles, MergesWhatLiesTogetherAndKeepsWhatLiesApart)
{
    struct Case {
        const char* what;
        std::vector<CaptureRect> in;
        uint64_t slack;
        std::vector<CaptureRect> out;
    };
    const Case cases[] = {
        {"nothing", {}, 4096, {}},
        {"empty rectangles go", {{5, 5, 0, 10}, {7, 7, 10, 0}}, 4096, {}},
        {"the bands of one region", {{200, 200, 60, 20}, {200, 220, 90, 20}, {230, 240, 60, 20}}, 4096,
         {{200, 200, 90, 60}}},
        {"side by side", {{0, 0, 10, 10}, {10, 0, 10, 10}}, 0, {{0, 0, 20, 10}}},
        {"inside another", {{0, 0, 100, 100}, {10, 10, 5, 5}}, 0, {{0, 0, 100, 100}}},
        {"far apart", {{10, 10, 20, 20}, {500, 400, 20, 20}}, 4096, {{10, 10, 20, 20}, {500, 400, 20, 20}}},
        {"beyond the slack", {{0, 0, 10, 10}, {0, 20, 10, 10}}, 99, {{0, 0, 10, 10}, {0, 20, 10, 10}}},
        {"within the slack", {{0, 0, 10, 10}, {0, 20, 10, 10}}, 100, {{0, 0, 10, 30}}},
        // The first two qualify only once the third has joined the second.
        {"a merged box reaches one it passed", {{0, 0, 10, 10}, {0, 40, 10, 10}, {0, 10, 10, 30}}, 0,
         {{0, 0, 10, 50}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorted(CoalesceRectangles(c.in, c.slack)), Sorted(c.out)) << c.what;

    // Too many rectangles to pair up: their bounding box.
    std::vector<CaptureRect> many;
    for (int32_t i = 0; i < 600; ++i)
        many.push_back({i * 20, (i % 7) * 20, 2, 2});
    EXPECT_EQ(CoalesceRectangles(many, 0), (std::vector<CaptureRect>{{0, 0, 599 * 20 + 2, 6 * 20 + 2}}));
}

TEST(ScreenCapture, WithoutADisplayNothingOpens)
{
    std::string problem;
    EXPECT_EQ(ScreenCapture::Open("/nonexistent/rondelmark-test-display:0", &problem), nullptr);
    EXPECT_NE(problem.find("cannot open the display"), std::string::npos) << problem;
}

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr uint32_t kOpaque = 0xff000000u;

// The same checks through shared memory and through plain reads.
class ScreenCaptureOnXvfb : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
        std::string problem;
        ScreenCapture::Options options;
        options.useSharedMemory = GetParam();
        m_capture = ScreenCapture::Open(m_xvfb.Name(), options, &problem);
        ASSERT_NE(m_capture, nullptr) << problem;
        ASSERT_EQ(m_capture->UsesSharedMemory(), GetParam());
        ASSERT_TRUE(m_capture->HasDamage());
    }

    // The pixels of a rectangle as the capture gives them.
    std::vector<uint32_t> Captured(const CaptureRect& rect)
    {
        std::vector<uint32_t> pixels(rect.Area());
        EXPECT_TRUE(m_capture->Capture(rect, reinterpret_cast<uint8_t*>(pixels.data()), rect.width * 4));
        return pixels;
    }

    rdtest::XvfbServer m_xvfb{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"};
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<ScreenCapture> m_capture;
};

TEST_P(ScreenCaptureOnXvfb, GivesThePixelsDrawnExactly)
{
    EXPECT_EQ(m_capture->Width(), kWidth);
    EXPECT_EQ(m_capture->Height(), kHeight);
    // A noisy gradient, every pixel different in every channel, beside a solid area.
    constexpr uint32_t w = 53, h = 37;
    std::vector<uint32_t> picture(w * h);
    std::mt19937 noise(7);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            picture[y * w + x] = ((x * 4 + noise() % 8) << 16) | ((y * 6 + noise() % 8) << 8) | (noise() & 0xff);
    m_screen->PutPixels(101, 67, w, h, picture);
    m_screen->FillRectangle(0, 0, 100, 40, 0x3366cc);

    std::vector<uint32_t> expected(picture);
    for (uint32_t& pixel : expected)
        pixel |= kOpaque;
    EXPECT_EQ(Captured({101, 67, w, h}), expected);
    // Straight into a bitmap buffer of the encoders, whose rows are padded to 64 bytes.
    rdshared::CBitmapBuffer bitmap(w, h, 32);
    ASSERT_GT(bitmap.GetStride(), w * 4);
    ASSERT_TRUE(m_capture->Capture({101, 67, w, h}, bitmap.GetData(), bitmap.GetStride()));
    for (uint32_t y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(bitmap.GetData() + y * bitmap.GetStride(), expected.data() + y * w, w * 4), 0) << y;

    // The whole screen, into rows with room to spare: the pixels land at the stride, the gap
    // stays as it was.
    const std::size_t strideWords = kWidth + 8;
    std::vector<uint32_t> screen(strideWords * kHeight, 0x12345678u);
    ASSERT_TRUE(m_capture->CaptureScreen(reinterpret_cast<uint8_t*>(screen.data()), strideWords * 4));
    EXPECT_EQ(screen[0], 0x3366ccu | kOpaque);
    EXPECT_EQ(screen[39 * strideWords + 99], 0x3366ccu | kOpaque);
    EXPECT_EQ(screen[40 * strideWords + 99], kOpaque); // the black background
    EXPECT_EQ(screen[kWidth], 0x12345678u);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(screen[(67 + y) * strideWords + 101 + x], expected[y * w + x]) << x << "," << y;
    EXPECT_EQ(Captured({kWidth - 1, kHeight - 1, 1, 1}), std::vector<uint32_t>{kOpaque});
}

TEST_P(ScreenCaptureOnXvfb, RefusesRectanglesOffTheScreenAndShortRows)
{
    const CaptureRect refused[] = {
        {-1, 0, 10, 10}, {0, -1, 10, 10}, {int32_t(kWidth) - 9, 0, 10, 10}, {0, int32_t(kHeight) - 9, 10, 10},
        {0, 0, kWidth + 1, 1}, {int32_t(kWidth), 0, 1, 1}, {0, 0, 0, 10}, {0, 0, 10, 0},
        {INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX},
    };
    std::vector<uint32_t> pixels(kWidth * kHeight, 0xabcdefu);
    auto* bytes = reinterpret_cast<uint8_t*>(pixels.data());
    for (const CaptureRect& rect : refused)
        EXPECT_FALSE(m_capture->Capture(rect, bytes, kWidth * 4)) << rect.x << "," << rect.y << " " << rect.width;
    EXPECT_FALSE(m_capture->Capture({0, 0, 10, 10}, bytes, 39)); // a row of 10 pixels needs 40 bytes
    EXPECT_FALSE(m_capture->Capture({0, 0, 10, 10}, nullptr, 40));
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0xabcdefu; }));
    EXPECT_TRUE(m_capture->Capture({0, 0, 10, 10}, bytes, 40));
}

TEST_P(ScreenCaptureOnXvfb, ReportsWhatChangedAndOnlyThat)
{
    m_capture->TakeDamage(); // whatever the server's start left
    EXPECT_TRUE(m_capture->TakeDamage().empty());

    m_screen->FillRectangle(100, 50, 40, 30, 0xff0000);
    EXPECT_EQ(m_capture->TakeDamage(), (std::vector<CaptureRect>{{100, 50, 40, 30}}));
    EXPECT_TRUE(m_capture->TakeDamage().empty()); // taken

    // Two overlapping areas are one region of three bands on the server: one rectangle here.
    m_screen->FillRectangle(200, 200, 60, 40, 0x00ff00);
    m_screen->FillRectangle(230, 220, 60, 40, 0x0000ff);
    EXPECT_EQ(m_capture->TakeDamage(), (std::vector<CaptureRect>{{200, 200, 90, 60}}));

    // Changes far apart stay apart; drawing that reaches past the screen is cut to it.
    m_screen->FillRectangle(10, 10, 20, 20, 0xffffff);
    m_screen->PutPixels(500, 400, 2, 1, {0x010203, 0x040506});
    m_screen->FillRectangle(int(kWidth) - 5, int(kHeight) - 5, 50, 50, 0x808080);
    EXPECT_EQ(Sorted(m_capture->TakeDamage()),
              Sorted({{10, 10, 20, 20}, {500, 400, 2, 1}, {int32_t(kWidth) - 5, int32_t(kHeight) - 5, 5, 5}}));

    // What the damage names is what the capture shows.
    EXPECT_EQ(Captured({500, 400, 2, 1}), (std::vector<uint32_t>{0x010203 | kOpaque, 0x040506 | kOpaque}));
}

// An excluded window is black in every read, border and all, wherever it has moved between looks,
// and what it uncovered is read as it is.
TEST_P(ScreenCaptureOnXvfb, BlacksOutExcludedWindowsWhereTheyAreNow)
{
    m_screen->FillRectangle(0, 0, kWidth, kHeight, 0xff0000);
    const uint64_t window = m_screen->ShowWindow(100, 100, 50, 40, 2, 0xffffff);
    m_capture->SetExcludedWindows({window, 0, 0x7fffffff}); // an ID of nothing is passed over
    const auto pixelAt = [&](int32_t x, int32_t y) { return Captured({x, y, 1, 1})[0]; };
    const auto checkBox = [&](int32_t left, int32_t top) {
        // Read as rectangles of one look, as the damage gives them, and as the whole screen.
        m_capture->TakeDamage();
        const std::vector<uint32_t> around = Captured({left - 1, top - 1, 56, 46});
        for (int32_t y = 0; y < 46; ++y)
            for (int32_t x = 0; x < 56; ++x) {
                const bool inside = x >= 1 && y >= 1 && x < 55 && y < 45;
                ASSERT_EQ(around[std::size_t(y) * 56 + x], inside ? kOpaque : (0xff0000 | kOpaque)) << x << "," << y;
            }
        std::vector<uint32_t> screen(kWidth * kHeight);
        ASSERT_TRUE(m_capture->CaptureScreen(reinterpret_cast<uint8_t*>(screen.data()), kWidth * 4));
        EXPECT_EQ(screen[std::size_t(top + 43) * kWidth + left + 53], kOpaque);
        EXPECT_EQ(screen[std::size_t(top + 44) * kWidth + left + 54], 0xff0000 | kOpaque);
    };
    checkBox(100, 100);
    EXPECT_EQ(pixelAt(99, 99), 0xff0000 | kOpaque);

    m_screen->MoveWindow(window, 300, 200);
    m_screen->FillRectangle(100, 100, 54, 44, 0x0000ff); // where it was
    checkBox(300, 200);
    EXPECT_EQ(pixelAt(120, 120), 0x0000ff | kOpaque);

    m_capture->SetExcludedWindows({});
    EXPECT_EQ(pixelAt(320, 220), 0xffffff | kOpaque);
}

// A capture opened on a smaller screen reads the whole screen again once it has grown: its size
// follows the server's, and the shared segment grows with it.
TEST_P(ScreenCaptureOnXvfb, FollowsTheScreenSize)
{
    ASSERT_TRUE(m_screen->SetMode(320, 240));
    ASSERT_TRUE(rdtest::Eventually([&] { return m_capture->Width() == 320 && m_capture->Height() == 240; }));
    ScreenCapture::Options options;
    options.useSharedMemory = GetParam();
    const auto opened = ScreenCapture::Open(m_xvfb.Name(), options);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Width(), 320u);
    std::vector<uint32_t> pixels(kWidth * kHeight);
    auto* bytes = reinterpret_cast<uint8_t*>(pixels.data());
    EXPECT_FALSE(opened->Capture({0, 0, kWidth, kHeight}, bytes, kWidth * 4));

    ASSERT_TRUE(m_screen->SetMode(kWidth, kHeight));
    ASSERT_TRUE(rdtest::Eventually([&] { return opened->Width() == kWidth && opened->Height() == kHeight; }));
    m_screen->FillRectangle(600, 400, 10, 10, 0x445566);
    ASSERT_TRUE(opened->Capture({0, 0, kWidth, kHeight}, bytes, kWidth * 4));
    EXPECT_EQ(opened->UsesSharedMemory(), GetParam());
    EXPECT_EQ(pixels[405 * kWidth + 605], 0x445566u | kOpaque);
    EXPECT_EQ(pixels[(kHeight - 1) * kWidth + kWidth - 1], kOpaque);
}

INSTANTIATE_TEST_SUITE_P(Reads, ScreenCaptureOnXvfb, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "SharedMemory" : "GetImage";
                         });

} // namespace
} // namespace screencapturetest
