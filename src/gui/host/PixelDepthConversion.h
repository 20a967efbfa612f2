// Colour-depth conversion of screen bitmap rectangles and the header of screen-update commands:
// the session recorder reduces the 32-bit screen to the partner's depth, the remote screen's
// front buffer widens a palettised or 16/24-bit back buffer to 32 bits.
//
// Pixel layouts: 32 bits a little-endian word 0x00RRGGBB; 24 bits the bytes blue, green, red;
// 16 bits 5-5-5 (red in bits 10-14, bit 15 clear); 8 bits a palette index, 3-3-2 by default;
// 4 bits two pixels a byte, the left one in the high nibble, 16 greys by default. Palettes are
// 4-byte entries {blue, green, red, unused}.
#pragma once

#include "screen/BitmapHelper.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

// Converts rect of source into the same place of target at target's lower depth (16, 8 or 4 bits).
// For a 4-bit target the rectangle is widened to even columns, so whole bytes are written, and
// each pixel becomes the top four bits of its grey (an 8-bit source's through the default
// palette; a widened column that the source lacks is black). True when converted; other depth
// pairs do nothing, a source depth other than 8, 16, 24 or 32 is logged, and a rectangle that is
// empty or not inside both bitmaps is logged and copies nothing.
bool ReduceBitmapRect(const rdshared::CBitmapBuffer& source, rdshared::CBitmapBuffer& target, const CRect& rect);

// Converts rect of a 4, 8, 16 or 24-bit source into the same place of a 32-bit target. palette
// holds a palettised source's entries and receives the default palette when empty; indices past
// its end come out black. True when converted; any other target depth returns at once.
bool ConvertBitmapRect(const rdshared::CBitmapBuffer& source, rdshared::CBitmapBuffer& target, const CRect& rect,
                       std::vector<uint8_t>& palette);

// Sets every fourth byte, from index 3, to 255 over the largest multiple of 4 not above length.
void SetAlphaOpaque(uint8_t* bytes, size_t length);

// Parameter 0 the encoding (when not 0); parameter 1 the rectangle with inclusive right and bottom
// (when not empty); for encodings 7 and 9 parameter 13 the planes (when not 0) and parameter 11 the
// palette (when it has bytes); for encoding 8 parameter 13 the first row always and, in marker
// mode, parameter 12 the marker. The encoded bytes are not touched.
void WriteUpdateHeader(rdhelper::BCommand& command, const rdshared::EncodedUpdate& update);

// The default palettes, written over the first 256 (8-bit) or 16 (4-bit) entries of 4 bytes
// {blue, green, red, unused}; the unused byte is left as it is.
void FillDefaultPalette8(uint8_t* palette);
void FillDefaultPalette4(uint8_t* palette);

// Builds the channel tables and default palettes once per process; the conversions call it
// themselves where they need them. Thread-safe.
void InitColorTables();

// Earlier names of the recorder's helpers.
inline bool ConvertBitmapDepth(const rdshared::CBitmapBuffer& source, rdshared::CBitmapBuffer& target,
                               const CRect& rect)
{
    return ReduceBitmapRect(source, target, rect);
}
inline void SetUpdateCommandParams(rdhelper::BCommand& command, const rdshared::EncodedUpdate& update)
{
    WriteUpdateHeader(command, update);
}

} // namespace rdgui
