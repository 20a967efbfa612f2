// Helpers of the host side's screen recording: converting a rectangle of the 32-bit screen into a
// bitmap of the partner's lower colour depth, and writing the header parameters of a screen-update
// command from an encoded region.
#pragma once

#include "session/BitmapHelper.h"
#include "session/CBitmapBuffer.h"
#include "session/CRect.h"

namespace rdhelper {
class BCommand;
}

namespace rdgui {

// Copies rect from source into the same place of target, converting the pixels: 32 or 24 bits to
// 16 bits (5-5-5, the top five bits of red, green and blue, bit 15 clear). True when converted.
// Other pairs of 8, 16, 24 and 32-bit sources do nothing; another source depth is logged. A rectangle
// that is empty or not inside both bitmaps is logged and copies nothing.
bool ConvertBitmapDepth(const rdshared::CBitmapBuffer& source, rdshared::CBitmapBuffer& target,
                        const CRect& rect);

// Parameter 0 the encoding (when not 0); parameter 1 the rectangle with inclusive right and bottom
// (when not empty); for encodings 7 and 9 parameter 13 the planes (when not 0) and parameter 11 the
// palette (when it has bytes); for encoding 8 parameter 13 the first row and, in marker mode,
// parameter 12 the marker. The encoded bytes are not touched.
void SetUpdateCommandParams(rdhelper::BCommand& command, const rdshared::EncodedUpdate& update);

} // namespace rdgui
