// Pictures for the video tests, made in memory: a smooth YV12 scene that moves with its frame
// number, solid pictures in any layout, and the PSNR between two luma planes.
#pragma once

#include "media/video/CVideoFrame.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace rdtest {

// Y, then V, then U, each plane packed (stride = width).
inline std::vector<uint8_t> MovingScene(uint32_t width, uint32_t height, uint32_t frame)
{
    const uint32_t s = width * height;
    std::vector<uint8_t> bytes(s + 2 * (s / 4));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t box = ((x + 4 * frame) / 32 + y / 32) % 2 ? 40 : 0;
            bytes[y * width + x] = uint8_t(16 + (x * 160) / width + (y * 40) / height + box);
        }
    for (uint32_t y = 0; y < height / 2; ++y)
        for (uint32_t x = 0; x < width / 2; ++x) {
            bytes[s + y * (width / 2) + x] = uint8_t(96 + (x * 64) / width);
            bytes[s + s / 4 + y * (width / 2) + x] = uint8_t(160 - (y * 64) / height);
        }
    return bytes;
}

inline double LumaPsnr(const uint8_t* a, int32_t strideA, const uint8_t* b, int32_t strideB, uint32_t width,
                       uint32_t height)
{
    double sum = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double d = double(a[ptrdiff_t(strideA) * y + x]) - double(b[ptrdiff_t(strideB) * y + x]);
            sum += d * d;
        }
    const double mse = sum / (double(width) * height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline rdmultimedia::VideoFormat FormatOf(uint32_t pixelFormat, uint32_t width, uint32_t height, uint32_t bits = 0)
{
    rdmultimedia::VideoFormat format;
    format.pixelFormat = pixelFormat;
    format.width = width;
    format.height = height;
    format.bitsPerPixel = bits;
    return format;
}

} // namespace rdtest
