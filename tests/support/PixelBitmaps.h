// 32-bit test bitmaps: one filled with a known value, the value of one pixel, and how close two
// bitmaps are over a rectangle, so that a test sees exactly which pixels a decoder wrote.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace rdtest {

inline std::shared_ptr<rdshared::CBitmapBuffer> FilledBitmap32(uint32_t width, uint32_t height, uint32_t fill)
{
    auto bitmap = std::make_shared<rdshared::CBitmapBuffer>(width, height, 32);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(bitmap->GetData() + size_t(y) * bitmap->GetStride() + size_t(x) * 4, &fill, 4);
    return bitmap;
}

inline uint32_t Pixel32(const rdshared::CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    uint32_t value;
    std::memcpy(&value, bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, 4);
    return value;
}

// The peak signal-to-noise ratio of the colour bytes of two 32-bit bitmaps over a rectangle;
// 99 dB for identical pixels.
inline double RectPsnr32(const rdshared::CBitmapBuffer& a, const rdshared::CBitmapBuffer& b, const CRect& r)
{
    double sum = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            for (int shift = 0; shift < 24; shift += 8) {
                const double d = double(Pixel32(a, x, y) >> shift & 0xFF) - double(Pixel32(b, x, y) >> shift & 0xFF);
                sum += d * d;
            }
    const double mse = sum / (3.0 * r.Width() * r.Height());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace rdtest
