// The bitmaps of the cursor command (type 12): the device-independent bitmap headers of its colour
// and mask bitmaps, their checks, and the ARGB image made from them. The partner's cursor
// (RemoteCursor) reads them; the desktop side's encoder (CursorCommandEncoder) writes them.
#pragma once

#include "core/ByteArrayTuple.h"
#include "gui/remote/RemoteCursorImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace rdgui {

// The fields of the 40-byte little-endian bitmap header that the cursor uses.
struct CursorBitmapHeader {
    static constexpr uint32_t kSize = 40;
    static constexpr size_t kOffsetWidth = 4;
    static constexpr size_t kOffsetHeight = 8;
    static constexpr size_t kOffsetPlanes = 12;
    static constexpr size_t kOffsetBitCount = 14;
    static constexpr size_t kOffsetSizeImage = 20;

    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t sizeImage = 0;

    static CursorBitmapHeader Read(const uint8_t* bytes);
    static void Write(uint8_t* bytes, int32_t width, int32_t height, uint16_t bitCount, uint32_t sizeImage);

    uint32_t Rows() const;
    // Bytes per stored row: the image size over the rows, or the 32-bit aligned row when the image
    // size is 0; 0 when there are no rows.
    uint32_t Stride() const;
};

struct CursorBitmaps {
    // The header parameters are kept at these lengths, zero-padded or cut.
    static constexpr size_t kColorHeaderSize = 52;
    static constexpr size_t kMaskHeaderSize = 48;
    // Larger shapes are refused.
    static constexpr uint32_t kMaxSide = 256;

    rdhelper::ByteArrayTuple colorBits;
    std::shared_ptr<const std::array<uint8_t, kColorHeaderSize>> colorHeader;
    rdhelper::ByteArrayTuple maskBits;
    std::shared_ptr<const std::array<uint8_t, kMaskHeaderSize>> maskHeader;
    bool usesAlpha = false;

    bool IsColor() const { return colorBits.length > 0; }
    // Width and height of the image: the mask's, with half its height (two masks) for a monochrome
    // cursor. Nothing when a header is missing or inconsistent (a colour bitmap of another size or
    // not of 32 bits per pixel), a side is not positive or above kMaxSide, or a stored row would be
    // shorter than its pixels.
    std::optional<std::array<uint32_t, 2>> CheckedSize() const;
    // Whether a 32-bit colour bitmap carries its own alpha (a pixel with a non-zero top byte).
    bool HasAlphaPixels() const;
};

// The image of checked bitmaps; rows that reach beyond the received bits stay transparent.
// Nothing when the bitmaps fail their checks.
std::optional<RemoteCursorImage> MakeCursorImage(const CursorBitmaps& bitmaps);

} // namespace rdgui
