/*
 * Copies pixel rectangles within one bitmap or between two, counts the colours of a rectangle, and
 * readies an encoded update for its next use. The rectangle functions pass their bounds through
 * Inside before RowAt forms an address, because RowAt itself checks nothing. A rectangle out of
 * range is logged by the copies, while the colour count just returns 0.
 */
#include "session/BitmapHelper.h"

#include "core/Logging.h"
#include "session/ResizableBufferPool.h"

#include <boost/format.hpp>

#include <cstring>

namespace rdshared {

void EncodedUpdate::Reset()
{
    // Takes a buffer from the pool on each reset instead of emptying the one held before.
    buffer = ResizableBufferPool::Instance()->AcquireBuffer(MinBufferCapacity);
    encoding = 0;
    rect = CRect();
    palette.reset();
    paletteSize = 0;
    planes = 0;
    markerMode = 0;
    marker = 0;
    firstRow = 0;
}

namespace {

// Right and bottom are exclusive, so right may equal the width, and empty rectangles pass. The
// 64-bit parameters let callers add a width to a 32-bit coordinate without overflow.
bool Inside(const CBitmapBuffer& bitmap, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return left >= 0 && top >= 0 && left <= right && top <= bottom && right <= int64_t(bitmap.GetWidth()) &&
           bottom <= int64_t(bitmap.GetHeight());
}

uint8_t* RowAt(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    // Multiplies before dividing: x = 10 at 16 bits per pixel gives 20 bytes.
    return bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * bitmap.GetBitsPerPixel() / 8;
}

} // namespace

namespace BitmapHelper {

void CopyRectangle(CBitmapBuffer& bitmap, const CPoint& source, const CRect& dest)
{
    const int64_t width = dest.Width(), height = dest.Height();
    if (!Inside(bitmap, source.x, source.y, source.x + width, source.y + height)) {
        RD_LOG(rdhelper::LogLevel::Error, L"BitmapHelper.CopyRectangle: source rectangle out of range");
        return;
    }
    if (!Inside(bitmap, dest.left, dest.top, dest.right, dest.bottom)) {
        RD_LOG(rdhelper::LogLevel::Error, L"BitmapHelper.CopyRectangle: destination rectangle out of range");
        return;
    }
    const size_t rowBytes = size_t(width) * bitmap.GetBitsPerPixel() / 8;
    if (rowBytes == 0 || height == 0)
        return;
    // Rows moving up go first-to-last, rows moving down last-to-first, so no source row is
    // overwritten before it is read; memmove covers the overlap within a row.
    for (int32_t i = 0; i < int32_t(height); ++i) {
        // Moving three rows from y = 10 to y = 11 copies row 12 to 13 first, then 11 to 12, then
        // 10 to 11. With equal tops either order works, as each row is then only moved within
        // itself.
        const int32_t row = dest.top < source.y ? i : int32_t(height) - 1 - i;
        std::memmove(RowAt(bitmap, dest.left, dest.top + row), RowAt(bitmap, source.x, source.y + row), rowBytes);
    }
}

bool CopyBitmapRect(const CBitmapBuffer& from, CBitmapBuffer& to, const CPoint& source, const CRect& dest)
{
    const int64_t width = dest.Width(), height = dest.Height();
    // The depths must agree because the rows are copied as bytes, with no conversion of pixels.
    if (from.GetBitsPerPixel() != to.GetBitsPerPixel() ||
        !Inside(from, source.x, source.y, source.x + width, source.y + height) ||
        !Inside(to, dest.left, dest.top, dest.right, dest.bottom)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"BitmapHelper.CopyBitmapRect: rectangle (%1%, %2%, %3%, %4%) from (%5%, %6%) out of range") %
                   dest.left % dest.top % dest.right % dest.bottom % source.x % source.y);
        return false;
    }
    const size_t rowBytes = size_t(width) * to.GetBitsPerPixel() / 8;
    if (rowBytes == 0)
        return true;
    // Rows always go top to bottom here, which suits two separate bitmaps; a move within one
    // bitmap belongs to CopyRectangle.
    for (int32_t row = 0; row < int32_t(height); ++row)
        std::memmove(RowAt(to, dest.left, dest.top + row), RowAt(from, source.x, source.y + row), rowBytes);
    return true;
}

// Counts only colours the hash does not hold yet, so the hash has to come in empty for a true
// total. Each new colour is inserted with its index in order of appearance, from 0. A depth other
// than 16 or 32 gives 0.
int32_t CountColors(CSimpleHash& hash, const CRect& rect, const CBitmapBuffer& bitmap)
{
    if (!Inside(bitmap, rect.left, rect.top, rect.right, rect.bottom))
        return 0;
    const bool wide = bitmap.GetBitsPerPixel() == 32;
    if (!wide && bitmap.GetBitsPerPixel() != 16)
        return 0;
    int32_t count = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = RowAt(bitmap, rect.left, y);
        for (int32_t x = 0; x < rect.Width(); ++x) {
            uint32_t value;
            if (wide) {
                std::memcpy(&value, row + size_t(x) * 4, 4);
            } else {
                uint16_t half;
                std::memcpy(&half, row + size_t(x) * 2, 2);
                value = half;
            }
            if (hash.Lookup(value) >= 0)
                continue;
            // The 257th colour ends the scan before it is inserted: the result 257 means "more
            // than 256", and the indexes given out here stay within 0 to 255.
            if (count == 256)
                return 257;
            hash.Insert(value, count++);
        }
    }
    return count;
}

} // namespace BitmapHelper
} // namespace rdshared
