// The image size in the frame header of a JPEG stream: zeroed to give the size-independent header
// that the tile caches share, and written back into a copy of such a header for one tile.
#pragma once

#include "session/CSize.h"

#include <cstdint>

namespace rdshared {

// Walks the stream's marker segments from its first byte up to the first frame header (baseline,
// extended or progressive). With a size, writes its height and width there (big-endian, low 16
// bits). Without one, zeroes them and stores in *headerLength the offset just past that segment.
// Stops without change at any other marker, at bytes that are not a marker, and where a segment
// does not lie whole inside the data; a length of 0 or less does nothing.
void PatchJpegFrameHeader(uint8_t* data, int32_t length, const CSize* size, int32_t* headerLength);

} // namespace rdshared
