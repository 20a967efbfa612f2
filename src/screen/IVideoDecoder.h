// A decoder of the partner's video screen data: it takes the video data of screen updates as
// numbered fragments and draws each finished frame's video rectangle into the screen bitmap.
#pragma once

#include "core/ByteBuffer.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"

#include <cstdint>
#include <memory>

namespace rdshared {

class IVideoDecoder {
public:
    static constexpr uint32_t kCodecVP8 = 19;

    // A VP8 decoder for codec type 19, nothing for any other.
    static std::shared_ptr<IVideoDecoder> Create(uint32_t codecType, uint32_t width, uint32_t height,
                                                 bool errorConcealment, uint32_t fragmentsPerFrame);

    virtual ~IVideoDecoder() = default;
    virtual uint32_t GetCodecType() const = 0;
    virtual void Decode(const std::shared_ptr<CBitmapBuffer>& bitmap, const CRect& rect,
                        const rdhelper::ByteBuffer& data, uint32_t sequenceNumber, uint8_t fragmentCount) = 0;
    virtual void Reset() = 0;

    // Set when the decoder had to stand in for missing data; the reply to the partner reports it.
    bool IsFrameLost() const { return frameLost != 0; }
    void ClearFrameLost() { frameLost = 0; }

    uint32_t width;
    uint32_t height;
    uint8_t frameLost = 0;

protected:
    IVideoDecoder(uint32_t w, uint32_t h) : width(w), height(h) {}

    // Converts `rect` of a decoded 4:2:0 image into the 32-bit bitmap at the same place.
    static void CopyImageToBitmap(CBitmapBuffer& bitmap, const CRect& rect, const uint8_t* const planes[3],
                                  const int strides[3]);
};

} // namespace rdshared
