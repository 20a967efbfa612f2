// What the JPEG compressor and decompressor share: libjpeg's error manager, bridged to the
// program's exceptions and log, and the description of the destination pixels.
#pragma once

#include "core/CException.h"
#include "screen/CRect.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace rdshared {

class CJpegException : public rdhelper::CException {
public:
    explicit CJpegException(std::string text) : CException(KindJpeg, std::move(text)) {}
};

// libjpeg's global states, which its public header does not carry.
namespace jpegstate {
constexpr int kStart = 200;
constexpr int kInHeader = 201;
constexpr int kReady = 202;
constexpr int kBufferedImage = 207;
constexpr int kBufferedPost = 208;
} // namespace jpegstate

class CJPEGBase {
public:
    explicit CJPEGBase(bool rgbOrder);

    jpeg_error_mgr errorManager{};
    uint32_t destStride = 0;
    CRect destRect;
    uint32_t destBitsPerPixel = 32;
    // 32-bit pixels as R, G, B, 255 when set, else B, G, R, 255.
    bool rgbOrder;

protected:
    CJPEGBase(const CJPEGBase&) = delete;
    CJPEGBase& operator=(const CJPEGBase&) = delete;
};

} // namespace rdshared
