// The description of one picture of the video path: its size, pixel layout and the divisor a
// converter applies when it allocates a destination. Frames, codecs and the camera keep one each.
#pragma once

#include <cstdint>

namespace rdmultimedia {

enum VideoPixelFormat : uint32_t {
    RDC_UNDEF = 0,
    RDC_RGB_16 = 1,
    RDC_RGB_24 = 2, // bytes B, G, R
    RDC_RGB_32 = 3, // bytes B, G, R, unused
    RDC_YV12 = 4,   // planes Y, V, U
    RDC_IYUV = 5,   // planes Y, U, V
    RDC_YUY2 = 6,   // Y0 U Y1 V
    RDC_UYVY = 7,   // handled byte for byte as YUY2
    RDC_MJPG = 8,   // one JPEG image
};

struct VideoFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t pixelFormat = RDC_UNDEF;
    uint32_t planes = 0;
    uint32_t scale = 1;

    // Planes and scale do not make two pictures different.
    bool operator==(const VideoFormat& other) const
    {
        return pixelFormat == other.pixelFormat && width == other.width && height == other.height &&
               bitsPerPixel == other.bitsPerPixel;
    }
};

// "RDC_YV12" and the like; "Unknown" outside the table.
const wchar_t* PixelFormatName(uint32_t pixelFormat);

} // namespace rdmultimedia
