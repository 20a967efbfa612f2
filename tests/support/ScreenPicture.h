// The test picture of the screen tests: what a test's Xvfb (or a stand-in screen) shows, pixel by
// pixel, and the change a test draws into it later.
#pragma once

#include "support/XvfbScreen.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rdtest {

// The picture: five tiles by two of 64 pixels. Row 0: solid, two colours (a checker of 4-pixel
// cells, as text is), a palette of 40 colours, a noisy photo-like gradient (JPEG), solid; row 1
// solid but for the change a test draws into tile 6.
class ScreenPicture {
public:
    static constexpr uint32_t kTile = 64;
    static constexpr uint32_t kColumns = 5, kRows = 2;
    static constexpr uint32_t kWidth = kColumns * kTile, kHeight = kRows * kTile;
    // The change: a green square inside tile 6 (row 1, column 1), and only there.
    static constexpr int kChangeX = 70, kChangeY = 70;
    static constexpr unsigned kChangeSide = 20;
    static constexpr uint32_t kChangeColour = 0x00FF00;
    static constexpr unsigned short kChangedTile = 6;
    // JPEG tiles of the picture are at least this close to it.
    static constexpr double kMinJpegPsnr = 30.0;

    // The Xvfb screen that shows exactly the picture.
    static std::string XvfbScreenSize() { return std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"; }

    // 0x00RRGGBB of the picture, before (changed false) or after the change.
    static uint32_t Pixel(uint32_t x, uint32_t y, bool changed = false)
    {
        if (changed && InChange(x, y))
            return kChangeColour;
        static const std::vector<uint8_t> noise = [] {
            std::mt19937 random(11);
            std::vector<uint8_t> bytes(kTile * kTile);
            for (uint8_t& b : bytes)
                b = uint8_t(random() % 24);
            return bytes;
        }();
        const uint32_t u = x % kTile, v = y % kTile;
        if (y >= kTile)
            return 0x204060u;
        switch (x / kTile) {
        case 0:
            return 0x123456u;
        case 1:
            return (u / 4 + v / 4) % 2 ? 0x202020u : 0xC0C0C0u;
        case 2:
            return uint32_t((u / 4 + v) % 40) * 0x010305u + 0x101010u;
        case 3: {
            const uint32_t n = noise[v * kTile + u];
            const uint32_t b = uint32_t(128 + 90 * std::sin(u / 7.0)) + n / 2;
            const uint32_t g = v * 3 + n;
            const uint32_t r = (u + v < 64 ? 200 - u : 60 + v) + n / 3;
            return r << 16 | g << 8 | b;
        }
        default:
            return 0x7F1F3Fu;
        }
    }

    static void Draw(XvfbScreen& screen)
    {
        std::vector<uint32_t> pixels(kWidth * kHeight);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                pixels[y * kWidth + x] = Pixel(x, y);
        screen.PutPixels(0, 0, kWidth, kHeight, pixels);
    }
    static void DrawChange(XvfbScreen& screen)
    {
        screen.FillRectangle(kChangeX, kChangeY, kChangeSide, kChangeSide, kChangeColour);
    }

private:
    static bool InChange(uint32_t x, uint32_t y)
    {
        return int64_t(x) >= kChangeX && int64_t(x) < kChangeX + int64_t(kChangeSide) && int64_t(y) >= kChangeY &&
               int64_t(y) < kChangeY + int64_t(kChangeSide);
    }
};

} // namespace rdtest
