#include "screen/BitmapHelper.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "screen/CJPEGCompressor.h"
#include "screen/ColorIndexTable.h"
#include "screen/ResizableBufferPool.h"
#include "screen/RunLengthCodes.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace rdshared {

void EncodedUpdate::Reset()
{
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

bool Inside(const CBitmapBuffer& bitmap, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return left >= 0 && top >= 0 && left <= right && top <= bottom && right <= int64_t(bitmap.GetWidth()) &&
           bottom <= int64_t(bitmap.GetHeight());
}

uint8_t* RowAt(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    return bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * bitmap.GetBitsPerPixel() / 8;
}

// Palette indexes of the rectangle's pixels, row by row, as bytes.
template <typename Pixel, typename Emit>
void ForEachIndex(const CBitmapBuffer& bitmap, const CRect& rect, const CSimpleHash& hash, Emit emit)
{
    // Screens are mostly runs: the previous pixel's index saves most lookups.
    bool known = false;
    Pixel last = 0;
    uint8_t index = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = RowAt(bitmap, rect.left, y);
        for (int32_t x = 0; x < rect.Width(); ++x) {
            Pixel value;
            std::memcpy(&value, row + size_t(x) * sizeof(Pixel), sizeof(Pixel));
            if (!known || value != last) {
                index = uint8_t(hash.Lookup(value));
                last = value;
                known = true;
            }
            emit(index);
        }
    }
}

// Run-length writers over byte units: runs of one value up to Cap long, each written by the code's
// Flush, which makes room for what it writes (the buffer grows by half beyond the need).
template <class Code, uint32_t Cap>
class ByteRuns {
public:
    ByteRuns(ResizableBuffer& out, uint8_t before) : m_out(out), m_value(before) {}
    void Add(uint8_t value)
    {
        if (value == m_value && m_run < Cap) {
            ++m_run;
            return;
        }
        Flush();
        m_value = value;
        m_run = 1;
    }
    void Flush()
    {
        uint8_t* p = m_out.GetWritePointer(Code::kLongest);
        const uint32_t written = static_cast<Code*>(this)->WriteRun(p);
        if (written == 0) {
            for (uint32_t i = 0; i < m_run; ++i)
                p[i] = m_value;
            m_out.Advance(m_run);
        } else {
            m_out.Advance(written);
        }
        m_run = 0;
    }

protected:
    ResizableBuffer& m_out;
    uint8_t m_value;
    uint32_t m_run = 0;
};

// The 128-code: a run of three or more is the value with bit 7 set and the count.
class Runs128 : public ByteRuns<Runs128, 127> {
public:
    static constexpr uint32_t kLongest = 2;
    explicit Runs128(ResizableBuffer& out) : ByteRuns(out, 255) {}
    // Bytes written for the run, or 0 to write it plainly.
    uint32_t WriteRun(uint8_t* p) const
    {
        if (m_run < 3)
            return 0;
        p[0] = uint8_t(m_value | 0x80);
        p[1] = uint8_t(m_run);
        return 2;
    }
};

// The marker code: a run of three or more, or any run of the marker itself, is marker, value, count.
class RunsMarker : public ByteRuns<RunsMarker, 255> {
public:
    static constexpr uint32_t kLongest = 3;
    RunsMarker(ResizableBuffer& out, uint8_t marker, uint8_t first) : ByteRuns(out, uint8_t(~first)), m_marker(marker) {}
    uint32_t WriteRun(uint8_t* p) const
    {
        if (m_run < 3 && !(m_run >= 1 && m_value == m_marker))
            return 0;
        p[0] = m_marker;
        p[1] = m_value;
        p[2] = uint8_t(m_run);
        return 3;
    }

private:
    uint8_t m_marker;
};

template <typename Pixel>
void EncodeIndexes(const CBitmapBuffer& bitmap, const CRect& rect, const CSimpleHash& hash, int32_t colours,
                   EncodedUpdate& update)
{
    ResizableBuffer& out = *update.buffer;
    if (colours <= 128) {
        Runs128 runs(out);
        ForEachIndex<Pixel>(bitmap, rect, hash, [&](uint8_t index) { runs.Add(index); });
        runs.Flush();
    } else {
        uint8_t first = 0;
        ForEachIndex<Pixel>(bitmap, CRect(rect.left, rect.top, rect.left + 1, rect.top + 1), hash,
                            [&](uint8_t index) { first = index; });
        RunsMarker runs(out, uint8_t(kMarkerPaletteIndexes), first);
        ForEachIndex<Pixel>(bitmap, rect, hash, [&](uint8_t index) { runs.Add(index); });
        runs.Flush();
    }
    // Entry i holds the colour numbered i.
    std::shared_ptr<uint8_t[]> palette(new uint8_t[size_t(colours) * sizeof(Pixel)]);
    const auto& slots = hash.GetElements();
    for (uint32_t i = 0; i < hash.GetCapacity(); ++i) {
        if (slots[i].value < 0)
            continue;
        const Pixel colour = Pixel(slots[i].key);
        std::memcpy(palette.get() + size_t(slots[i].value) * sizeof(Pixel), &colour, sizeof(Pixel));
    }
    update.palette = std::move(palette);
    update.paletteSize = uint32_t(colours) * uint32_t(sizeof(Pixel));
}

// The rows top + firstRow, top + firstRow + step, ... below bottom of a byte rectangle.
template <typename Emit>
void ForEachPlaneByte(const CBitmapBuffer& bytes, const CRect& rect, int32_t firstRow, int32_t step, Emit emit)
{
    for (int64_t y = int64_t(rect.top) + firstRow; y < rect.bottom; y += step) {
        const uint8_t* row = bytes.GetData() + size_t(y) * bytes.GetStride();
        for (int32_t x = rect.left; x < rect.right; ++x)
            emit(row[x]);
    }
}

constexpr uint8_t kInterlace[8] = {0, 4, 2, 6, 1, 5, 3, 7};

} // namespace

namespace BitmapHelper {

std::vector<EncodedUpdate> CreatePlaneUpdates(const CBitmapBuffer& bitmap, const CRect& area, bool progressive,
                                              bool fourBit)
{
    std::vector<EncodedUpdate> updates;
    const uint32_t bits = bitmap.GetBitsPerPixel();
    if ((bits != 4 && bits != 8) || !bitmap.GetData())
        return updates;
    CRect rect = area;
    if (fourBit) {
        rect.left /= 2;
        rect.right /= 2;
    }
    // Columns are bytes from here on.
    const uint32_t columns = uint32_t((uint64_t(bitmap.GetWidth()) * bits + 7) / 8);
    const CBitmapBuffer bytes(bitmap.GetData(), columns, bitmap.GetHeight(), 8, bitmap.GetStride());
    if (!Inside(bytes, rect.left, rect.top, rect.right, rect.bottom))
        return updates;
    ColorIndexTable table;
    table.Build(bytes, rect);
    const bool indexed = table.GetCount() <= 127;

    uint8_t planes = 1;
    if (progressive && uint64_t(rect.Width()) * uint64_t(rect.Height()) >
                           uint64_t(bitmap.GetHeight()) * bitmap.GetStride() / 3)
        planes = 8;

    EncodedUpdate group;
    group.encoding = 7;
    group.rect = rect;
    group.planes = planes;
    if (indexed && table.GetCount() > 0) {
        group.palette = table.GetPalette();
        group.paletteSize = uint32_t(table.GetCount());
    }
    updates.push_back(std::move(group));

    for (uint8_t i = 0; i < planes; ++i) {
        const uint8_t firstRow = planes == 1 ? 0 : kInterlace[i];
        EncodedUpdate plane;
        plane.encoding = 8;
        plane.rect = rect;
        plane.firstRow = firstRow;
        ResizableBuffer& out = *plane.buffer;
        if (indexed) {
            Runs128 runs(out);
            ForEachPlaneByte(bytes, rect, firstRow, planes, [&](uint8_t value) { runs.Add(table.IndexOf(value)); });
            runs.Flush();
        } else {
            plane.markerMode = 1;
            plane.marker = table.FirstUnusedValue();
            if (int64_t(rect.top) + firstRow < rect.bottom && rect.left < rect.right) {
                const uint8_t first = bytes.GetData()[size_t(rect.top + firstRow) * bytes.GetStride() + size_t(rect.left)];
                RunsMarker runs(out, plane.marker, first);
                ForEachPlaneByte(bytes, rect, firstRow, planes, [&](uint8_t value) { runs.Add(value); });
                runs.Flush();
            }
        }
        updates.push_back(std::move(plane));
    }
    return updates;
}

EncodedUpdate CreateUpdate(const CBitmapBuffer& bitmap, const CRect& rect, int32_t quality)
{
    EncodedUpdate update;
    update.encoding = 9;
    const uint32_t bits = bitmap.GetBitsPerPixel();
    CSimpleHash hash;
    const int32_t colours = CountColors(hash, rect, bitmap);
    const bool inside = Inside(bitmap, rect.left, rect.top, rect.right, rect.bottom);
    if (inside && colours > 254) {
        if (quality <= 99) {
            // Bytes 0, 1 and 2 of a 32-bit pixel as red, green and blue: the order in which the
            // decoder of a screen-update stream writes them back.
            update.encoding = 5;
            CJPEGCompressor(true).Write(bitmap, rect, quality, *update.buffer);
        } else {
            RunLengthEncodeMarker(rect, bitmap, *update.buffer, 1, 0, nullptr,
                                  bits == 32 ? kMarker32BitPixels : kMarker16BitPixels);
        }
    } else if (inside && colours > 0) {
        if (bits == 32)
            EncodeIndexes<uint32_t>(bitmap, rect, hash, colours, update);
        else
            EncodeIndexes<uint16_t>(bitmap, rect, hash, colours, update);
    }
    update.rect = rect;
    return update;
}


void CopyRectangle(CBitmapBuffer& bitmap, const CPoint& source, const CRect& dest, rdhelper::LogRepeatLimiter* log)
{
    const auto refuse = [log](const wchar_t* line) {
        RD_LOG_LIMITED_IF(log, line, rdhelper::LogLevel::Error, std::wstring(line));
    };
    // A bitmap whose block could not be had keeps its width and height.
    if (!bitmap.GetData()) {
        refuse(L"BitmapHelper.CopyRectangle: bitmap without pixels");
        return;
    }
    const int64_t width = int64_t(dest.right) - dest.left, height = int64_t(dest.bottom) - dest.top;
    if (!Inside(bitmap, source.x, source.y, source.x + width, source.y + height)) {
        refuse(L"BitmapHelper.CopyRectangle: source rectangle out of range");
        return;
    }
    if (!Inside(bitmap, dest.left, dest.top, dest.right, dest.bottom)) {
        refuse(L"BitmapHelper.CopyRectangle: destination rectangle out of range");
        return;
    }
    const size_t rowBytes = size_t(width) * bitmap.GetBitsPerPixel() / 8;
    if (rowBytes == 0 || height == 0)
        return;
    // Rows moving up go first-to-last, rows moving down last-to-first, so no source row is
    // overwritten before it is read; memmove covers the overlap within a row.
    for (int32_t i = 0; i < int32_t(height); ++i) {
        const int32_t row = dest.top < source.y ? i : int32_t(height) - 1 - i;
        std::memmove(RowAt(bitmap, dest.left, dest.top + row), RowAt(bitmap, source.x, source.y + row), rowBytes);
    }
}

bool CopyBitmapRect(const CBitmapBuffer& from, CBitmapBuffer& to, const CPoint& source, const CRect& dest)
{
    const int64_t width = int64_t(dest.right) - dest.left, height = int64_t(dest.bottom) - dest.top;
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
    for (int32_t row = 0; row < int32_t(height); ++row)
        std::memmove(RowAt(to, dest.left, dest.top + row), RowAt(from, source.x, source.y + row), rowBytes);
    return true;
}

int32_t CountColors(CSimpleHash& hash, const CRect& rect, const CBitmapBuffer& bitmap)
{
    if (!Inside(bitmap, rect.left, rect.top, rect.right, rect.bottom))
        return 0;
    const bool wide = bitmap.GetBitsPerPixel() == 32;
    if (!wide && bitmap.GetBitsPerPixel() != 16)
        return 0;
    int32_t count = 0;
    bool known = false;
    uint32_t last = 0;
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
            // The previous pixel's value is numbered already.
            if (known && value == last)
                continue;
            known = true;
            last = value;
            if (hash.Lookup(value) >= 0)
                continue;
            if (count == 256)
                return 257;
            hash.Insert(value, count++);
        }
    }
    return count;
}

} // namespace BitmapHelper
} // namespace rdshared
