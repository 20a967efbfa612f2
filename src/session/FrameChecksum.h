// The size and CRC-32 of a decoded screen frame, as both ends of a screen stream log them: the
// controlling side for the frames it decodes from the partner's updates, the desktop process for
// its own decode of the updates it sends. Equal lines mean both ends hold the same pixels.
#pragma once

#include "session/CBitmapBuffer.h"

#include <cstdint>
#include <string>

namespace rdshared {

// zlib's crc32, started from 0, over the visible pixels of the bitmap: its rows from the top, each
// row's first (width × bits per pixel + 7) / 8 bytes exactly as they lie in memory (32-bit pixels
// as little-endian 0xAARRGGBB words), without the padding up to the stride and without any rows
// that the allocation reserves below the height. 0 for a bitmap without pixels.
uint32_t FrameCrc32(const CBitmapBuffer& bitmap);

// "Decoded frame <frame>: <width>x<height> crc32=<8 lowercase hex digits>", where frame is the
// number that the frame's acknowledgement request carries.
std::wstring DecodedFrameText(uint32_t frame, const CBitmapBuffer& bitmap);

} // namespace rdshared
