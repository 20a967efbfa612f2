// The screen-update decompressor's run-length decoders, one per pixel width and coding, over the
// checked readers of RunLengthCodes.h. The region is left, top, right, bottom, all inclusive; the
// rows painted are top + firstRow, then every rowStep-th row up to the bottom, and a run goes on
// from the end of one row into the next painted row (a count still open at the end is dropped).
//
// Escape coding: a symbol other than `escape` is one pixel; `escape` is followed by a value and a
// count. High-bit coding (byte symbols): a byte below 0x80 is one pixel, a byte with bit 7 set is
// followed by a count of the value b & 0x7F.
//
// The bytes come from the partner, so nothing is trusted: no symbol is read past `length` bytes,
// the region must lie inside the bitmap and the bitmap must have the decoder's pixel width, and a
// value at or beyond the palette's entries (paletteBytes ÷ entry size) ends the decoding with the
// pixels before it kept. True when every pixel of the painted rows was written.
//
// The palette's pointer type picks the pixel width, so a missing palette is a typed null.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"

#include <cstdint>

namespace rdhelper {
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

// 8-bit pixels, byte symbols; without a palette a symbol is the pixel.
bool RLE_Decode(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length, int32_t rowStep,
                int32_t firstRow, const uint8_t* palette, uint32_t paletteBytes, uint8_t escape,
                rdhelper::LogRepeatLimiter* log = nullptr);
// 16-bit pixels, 16-bit little-endian symbols.
bool RLE_Decode(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length, int32_t rowStep,
                int32_t firstRow, const uint16_t* palette, uint32_t paletteBytes, uint16_t escape,
                rdhelper::LogRepeatLimiter* log = nullptr);
// 32-bit pixels, 32-bit little-endian symbols; without a palette a pixel's top byte is 0xFF.
bool RLE_Decode(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length, int32_t rowStep,
                int32_t firstRow, const uint32_t* palette, uint32_t paletteBytes, uint32_t escape,
                rdhelper::LogRepeatLimiter* log = nullptr);

// High-bit coding into 8-, 16- or 32-bit pixels; the palette (at most 128 entries are reachable)
// is required: without one nothing is painted and "RLE_Decode128: coltable == NULL" is logged.
bool RLE_Decode128(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
                   int32_t rowStep, int32_t firstRow, const uint8_t* palette, uint32_t paletteBytes,
                   rdhelper::LogRepeatLimiter* log = nullptr);
bool RLE_Decode128(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
                   int32_t rowStep, int32_t firstRow, const uint16_t* palette, uint32_t paletteBytes,
                   rdhelper::LogRepeatLimiter* log = nullptr);
bool RLE_Decode128(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
                   int32_t rowStep, int32_t firstRow, const uint32_t* palette, uint32_t paletteBytes,
                   rdhelper::LogRepeatLimiter* log = nullptr);

// 16-bit pixels from byte symbols with escape coding, through a palette of 16-bit entries (the
// caller's are 129 to 254 entries, escape 255); the palette is required.
bool RLE_DecodeBytes(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
                     int32_t rowStep, int32_t firstRow, const uint16_t* palette, uint32_t paletteBytes,
                     uint8_t escape, rdhelper::LogRepeatLimiter* log = nullptr);

} // namespace rdshared
