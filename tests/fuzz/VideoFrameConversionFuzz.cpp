// Converts and crops pictures of any layout and size into any other: no pair may read or write
// outside the planes of either frame (the sanitizers watch), whatever the sizes say.
#include "core/CException.h"
#include "media/video/CVideoFrame.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstring>
#include <vector>

using rdmultimedia::CVideoFrame;
using rdmultimedia::VideoFormat;

namespace {

uint32_t Read16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

uint64_t BytesFor(const VideoFormat& f)
{
    const uint64_t area = uint64_t(f.width) * f.height;
    switch (f.pixelFormat) {
    case rdmultimedia::RDC_RGB_16: return area * 2;
    case rdmultimedia::RDC_RGB_24: return area * 3;
    case rdmultimedia::RDC_RGB_32: return area * 4;
    case rdmultimedia::RDC_YV12:
    case rdmultimedia::RDC_IYUV: return area + 2 * (area / 4);
    case rdmultimedia::RDC_YUY2:
    case rdmultimedia::RDC_UYVY: return area * 2;
    default: return 0;
    }
}

void ConvertAround(const CVideoFrame& source, uint32_t to, uint32_t scale)
{
    CVideoFrame destination(to, scale);
    destination.ConvertFrom(source);
    destination.ConvertFrom(source);
    CVideoFrame onward(rdmultimedia::RDC_RGB_32);
    onward.ConvertFrom(destination);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

// Input: source format, destination format, destination scale, bottom-up flag (1 byte each);
// source width and height, crop width and height (2 bytes each, little-endian); then the pixels
// (the whole rest for MJPG).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12)
        return 0;
    VideoFormat format;
    format.pixelFormat = data[0] % 10;
    const uint32_t to = data[1] % 10;
    const uint32_t scale = data[2] % 3;
    const bool bottomUp = data[3] & 1;
    format.width = Read16(data + 4) % 700;
    format.height = Read16(data + 6) % 520;
    const uint32_t cropWidth = Read16(data + 8) % 700;
    const uint32_t cropHeight = Read16(data + 10) % 520;
    const uint8_t* pixels = data + 12;
    const size_t left = size - 12;
    const uint64_t needed = format.pixelFormat == rdmultimedia::RDC_MJPG ? left : BytesFor(format);
    if (needed > left)
        return 0;
    // An array of exactly the picture's size, so that a read past it is caught.
    std::vector<uint8_t> bytes(pixels, pixels + needed);
    try {
        CVideoFrame source(format, bytes.data(), uint32_t(bytes.size()), bottomUp);
        ConvertAround(source, to, scale);
        CVideoFrame owned(rdmultimedia::RDC_YV12, scale);
        owned.ConvertFrom(source);
        owned.Crop(cropWidth, cropHeight);
        ConvertAround(owned, to, scale);
        source.Crop(cropWidth, cropHeight);
        ConvertAround(source, to, scale);
    } catch (const rdhelper::CException&) {
    }
    return 0;
}
