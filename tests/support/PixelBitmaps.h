// 32-bit test bitmaps: one filled with a known value, and the value of one pixel, so that a
// test sees exactly which pixels a decoder wrote.
#pragma once

#include "session/CBitmapBuffer.h"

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

} // namespace rdtest
