// The two run-length codes of screen pixels and palette indexes.
//
// Marker code (units of 1, 2 or 4 bytes, little-endian, marker M): a unit other than M is one
// pixel; M is followed by a value and a count: count pixels of that value.
// 128-code (bytes): a byte below 0x80 is one index; a byte b of 0x80 or more is followed by a count:
// count pixels of index b & 0x7F.
//
// Coded pixels cover a rectangle row by row, the rows top + offset, top + offset + step, ... up to
// the bottom; a run may go on from the end of one coded row to the start of the next. Writers take
// right and bottom as one past the rectangle, readers as its last column and row.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CColorHash.h"
#include "screen/CRect.h"
#include "screen/CSimpleHash.h"
#include "screen/ResizableBuffer.h"

#include <cstdint>

namespace rdhelper {
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

constexpr uint32_t kMarkerPlanarNibbles = 15;
constexpr uint32_t kMarker16BitPixels = 0xB09E;
constexpr uint32_t kMarker32BitPixels = 0x7693B09E;
constexpr uint32_t kMarkerPaletteIndexes = 255;

// The writers append to target and return false (nothing written) when the rectangle does not
// lie inside the source bitmap or step is below 1.

// Palette indexes (all below 128) of the pixels, looked up in hash, in the 128-code.
bool RunLengthEncode128(const CRect& rect, const CBitmapBuffer& source, ResizableBuffer& target, int32_t step,
                        int32_t offset, const CColorHash& hash);
// Palette indexes of the pixels, looked up in hash, as byte units of the marker code.
bool RunLengthEncodeMarker(const CRect& rect, const CBitmapBuffer& source, ResizableBuffer& target, int32_t step,
                           int32_t offset, const CColorHash& hash, uint32_t marker);
// The pixels themselves, or their values in hash when one is given, as units of the bitmap's
// pixel width (8, 16 or 32 bits).
bool RunLengthEncodeMarker(const CRect& rect, const CBitmapBuffer& source, ResizableBuffer& target, int32_t step,
                           int32_t offset, const CSimpleHash* hash, uint32_t marker);

// The readers write pixels of the target's width (8, 16 or 32 bits). `table` holds entries of that
// width (tableBytes bytes in all); a coded index at or beyond its entries ends the decoding. They
// read no further than `length` bytes; pixels not reached stay as they were. True when every pixel
// of the rectangle was written; false (logged, through `log` when given; nothing written) when the
// rectangle is not inside the bitmap, step is below 1 or the widths do not fit.

// Units of unitBytes (1, 2 or 4); without a table a 32-bit pixel gets the top byte 0xFF.
bool RunLengthDecodeMarker(const CRect& rect, CBitmapBuffer& target, const uint8_t* data, uint32_t length,
                           int32_t step, int32_t offset, const void* table, uint32_t tableBytes, uint32_t marker,
                           uint32_t unitBytes, rdhelper::LogRepeatLimiter* log = nullptr);
// The table is required: without one the call logs and writes nothing.
bool RunLengthDecode128(const CRect& rect, CBitmapBuffer& target, const uint8_t* data, uint32_t length, int32_t step,
                        int32_t offset, const void* table, uint32_t tableBytes, rdhelper::LogRepeatLimiter* log = nullptr);

// The widest stores the readers fill runs with; by default the widest the CPU has, and a width it
// lacks is taken as that. Returns the previous choice (tests compare the widths).
enum class RunLengthStores { Widest, Bytes16, Bytes32, Bytes64 };
RunLengthStores SetRunLengthStores(RunLengthStores stores);

} // namespace rdshared
