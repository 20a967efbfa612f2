// Takes the image size out of a JPEG frame header or puts one back in, so that one header can be
// shared by images of different sizes.
#pragma once

#include "screen/CSize.h"

#include <cstdint>

namespace rdshared {

// Walks the marker segments from the start of `data` to the first frame header (baseline, extended
// or progressive). With `size`, writes its height and width into the header; without, zeroes them
// and stores in `*headerLength` the offset just past the frame header. An unknown marker, a
// segment that runs past the end, or the end of the data stops the walk without a change.
void PatchJpegFrameHeader(uint8_t* data, int32_t length, const CSize* size, int32_t* headerLength);

} // namespace rdshared
