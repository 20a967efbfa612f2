// Rectangle operations on screen bitmaps and the records the update encoder produces.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CPoint.h"
#include "screen/CRect.h"
#include "screen/CSimpleHash.h"
#include "screen/ResizableBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

// One encoded region. Copies share the buffer and the palette; the buffer returns to the pool when
// the last copy goes.
struct EncodedUpdate {
    static constexpr uint32_t MinBufferCapacity = 100000;

    EncodedUpdate() { Reset(); }
    // A fresh empty pool buffer and every other field 0.
    void Reset();

    std::shared_ptr<ResizableBuffer> buffer;
    uint8_t encoding = 0;
    CRect rect;
    std::shared_ptr<uint8_t[]> palette;
    uint32_t paletteSize = 0;
    uint8_t planes = 0;
    uint8_t markerMode = 0;
    uint8_t marker = 0;
    uint8_t firstRow = 0;
};

namespace BitmapHelper {

// Moves the rectangle of dest's size at `source` to `dest` inside one bitmap; the two may overlap.
// Out-of-range rectangles, and a bitmap without pixels, are logged (through `log` when given) and
// leave the bitmap unchanged.
void CopyRectangle(CBitmapBuffer& bitmap, const CPoint& source, const CRect& dest,
                   rdhelper::LogRepeatLimiter* log = nullptr);
// Copies the rectangle of dest's size at `source` in `from` to `dest` in `to`. Refused (logged,
// false) when the depths differ or either rectangle is not inside its bitmap.
bool CopyBitmapRect(const CBitmapBuffer& from, CBitmapBuffer& to, const CPoint& source, const CRect& dest);
// Numbers the distinct pixel values of rect (32-bit values for 32 bits per pixel, else 16-bit) in
// order of first appearance; returns their count, or 257 once a 257th value is met. A rectangle
// outside the bitmap counts 0.
int32_t CountColors(CSimpleHash& hash, const CRect& rect, const CBitmapBuffer& bitmap);
// Encodes rect of a 16- or 32-bit bitmap as one record: palette indexes in the 128-code (up to 128
// colours) or the marker code with marker 255 (up to 254), else raw pixels in the marker code
// (quality 100 and above) or JPEG (encoding 5). A rectangle outside the bitmap, or another depth,
// gives encoding 9 with no data.
EncodedUpdate CreateUpdate(const CBitmapBuffer& bitmap, const CRect& rect, int32_t quality);
// Encodes rect of a 4- or 8-bit bitmap as a plane group, in sending order: an encoding-7 record
// (with the byte palette when there are at most 127 byte values), then one encoding-8 record per
// row plane: one plane, or eight interlaced ones when progressive and the rectangle holds more
// than a third of the bitmap's bytes. With fourBit the columns are halved first, so the records
// work on bytes of two pixels. A rectangle outside the bitmap, or another depth, gives no records.
std::vector<EncodedUpdate> CreatePlaneUpdates(const CBitmapBuffer& bitmap, const CRect& rect, bool progressive,
                                              bool fourBit);

} // namespace BitmapHelper
} // namespace rdshared
