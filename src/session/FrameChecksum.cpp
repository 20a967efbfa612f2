/*
 * Computes the CRC-32 of a frame's visible pixels, either in one pass or incrementally. For the
 * incremental way, Watch runs before an update is drawn and supplies a callback that marks the
 * segments the drawing touches; Crc then sums those segments again and corrects the stored total.
 * This works because CRCs combine linearly: the frame's sum is the XOR of the segment sums, each
 * moved past the bytes that follow it. Where the touched area is unknown, the whole frame is
 * summed.
 */
#include "session/FrameChecksum.h"

#include "core/BCommand.h"

#include <boost/format.hpp>
#include <zlib.h>

#include <algorithm>

namespace rdshared {

uint32_t FrameCrc32(const CBitmapBuffer& bitmap)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const uint8_t* data = bitmap.GetData();
    if (!data)
        return uint32_t(crc);
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
    const uint64_t rowBytes = (uint64_t(bitmap.GetWidth()) * bitmap.GetBitsPerPixel() + 7) / 8;
    // Rows longer than the stride would overlap the next row and run past the last one, so such a
    // bitmap gets the empty sum.
    if (rowBytes > bitmap.GetStride())
        return uint32_t(crc);
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y)
        crc = crc32(crc, data + uint64_t(y) * bitmap.GetStride(), uInt(rowBytes));
    return uint32_t(crc);
}

std::wstring DecodedFrameText(uint32_t frame, const CBitmapBuffer& bitmap)
{
    return DecodedFrameText(frame, bitmap, FrameCrc32(bitmap));
}

std::wstring DecodedFrameText(uint32_t frame, const CBitmapBuffer& bitmap, uint32_t crc)
{
    return (boost::wformat(L"Decoded frame %1%: %2%x%3% crc32=%4$08x") % frame % bitmap.GetWidth() %
            bitmap.GetHeight() % crc)
        .str();
}

// The data pointer is compared too: a new buffer of the same size may hold other pixels, which
// makes the stored sums worthless.
bool IncrementalFrameCrc::SameGeometry(const CBitmapBuffer& bitmap) const
{
    return bitmap.GetData() == m_data && bitmap.GetWidth() == m_width && bitmap.GetHeight() == m_height &&
           bitmap.GetBitsPerPixel() == m_bitsPerPixel && bitmap.GetStride() == m_stride;
}

void IncrementalFrameCrc::Reset(const CBitmapBuffer& bitmap)
{
    m_data = bitmap.GetData();
    m_width = bitmap.GetWidth();
    m_height = bitmap.GetHeight();
    m_bitsPerPixel = bitmap.GetBitsPerPixel();
    m_stride = bitmap.GetStride();
    m_rowBytes = (uint64_t(m_width) * m_bitsPerPixel + 7) / 8;
    m_segmentsPerRow = uint32_t((m_rowBytes + kSegmentBytes - 1) / kSegmentBytes);
    const std::size_t segments = std::size_t(m_segmentsPerRow) * m_height;
    m_segments.assign(segments, 0);
    m_marked.assign(segments, 0);
    m_markedList.clear();
    m_afterInRow.resize(m_segmentsPerRow);
    for (uint32_t column = 0; column < m_segmentsPerRow; ++column) {
        const uint64_t end = std::min<uint64_t>(m_rowBytes, uint64_t(column + 1) * kSegmentBytes);
        // The operator that moves a segment's sum past the rest of its row; for the last segment
        // that is 0 bytes.
        m_afterInRow[column] = uint32_t(crc32_combine_gen(z_off_t(m_rowBytes - end)));
    }
    m_afterRows.resize(m_height);
    m_rowDifference.assign(m_height, 0);
    m_rowChanged.assign(m_height, 0);
    m_changedRows.clear();
    if (m_height > 0) {
        const uLong row = crc32_combine_gen(z_off_t(m_rowBytes));
        m_afterRows[m_height - 1] = uint32_t(crc32_combine_gen(0));
        // Built from the bottom up, each operator being the one below it plus one row. With 3
        // rows, the entries move past 2, 1 and 0 rows.
        for (uint32_t y = m_height - 1; y > 0; --y)
            m_afterRows[y - 1] = uint32_t(crc32_combine_op(m_afterRows[y], 0, row));
    }
    m_all = true;
    m_segmentsKnown = false;
    m_lastWhole = false;
}

uint32_t IncrementalFrameCrc::SegmentCrc(const CBitmapBuffer& bitmap, uint32_t index) const
{
    const uint32_t y = index / m_segmentsPerRow, column = index % m_segmentsPerRow;
    const uint64_t start = uint64_t(column) * kSegmentBytes;
    // The last segment of a row may be shorter than the others.
    const uint64_t bytes = std::min<uint64_t>(kSegmentBytes, m_rowBytes - start);
    return uint32_t(crc32(0L, bitmap.GetData() + uint64_t(y) * m_stride + start, uInt(bytes)));
}

// Clips the rectangle to the frame and marks the segments it touches in each row. While m_all is
// set nothing is recorded, since the next Crc reads everything anyway.
void IncrementalFrameCrc::Mark(const CRect& rect)
{
    if (m_all || m_segmentsPerRow == 0)
        return;
    const int64_t left = std::max<int64_t>(rect.left, 0), top = std::max<int64_t>(rect.top, 0);
    const int64_t right = std::min<int64_t>(rect.right, m_width), bottom = std::min<int64_t>(rect.bottom, m_height);
    if (left >= right || top >= bottom)
        return;
    const uint64_t first = uint64_t(left) * m_bitsPerPixel / 8 / kSegmentBytes;
    // The right edge is exclusive, so this takes the last byte actually touched: at 32 bits per
    // pixel, right = 20 gives byte 79.
    const uint64_t last = ((uint64_t(right) * m_bitsPerPixel + 7) / 8 - 1) / kSegmentBytes;
    for (int64_t y = top; y < bottom; ++y)
        for (uint64_t column = first; column <= last; ++column) {
            const uint32_t index = uint32_t(uint64_t(y) * m_segmentsPerRow + column);
            // The flag keeps overlapping rectangles from listing a segment twice.
            if (!m_marked[index]) {
                m_marked[index] = 1;
                m_markedList.push_back(index);
            }
        }
}

// Must be called before the update is drawn, with the returned callback receiving the drawing's
// reports. The callback holds a plain pointer to this object, which therefore has to outlive it.
InvalidateCallback IncrementalFrameCrc::Watch(const rdhelper::BCommand& update)
{
    // An acknowledgement request draws nothing; its flush report carries no rectangle.
    if (update.GetParamU32(CScreenUpdateDecompressor::kParamAcknowledge).value != 0)
        return [](const CRect&, bool, bool) {};
    // The tile encodings report a rectangle that takes in every tile they drew (or, for the
    // cache store, read).
    switch (update.GetParamU8(CScreenUpdateDecompressor::kParamEncoding).value) {
    case 10:
    case 11:
    case 12:
    case 13:
    case 15:
    case 16:
    case 20:
        if (!update.GetParamBool(CScreenUpdateDecompressor::kParamNoRedraw).value)
            return [this](const CRect& rect, bool flush, bool) {
                if (!flush)
                    Mark(rect);
            };
        break;
    default:
        break;
    }
    // Other encodings, and updates with the no-redraw flag, have no usable report, so everything
    // counts as changed.
    MarkAll();
    return [](const CRect&, bool, bool) {};
}

uint32_t IncrementalFrameCrc::Crc(const CBitmapBuffer& bitmap)
{
    const uint32_t empty = uint32_t(crc32(0L, Z_NULL, 0));
    if (!bitmap.GetData()) {
        // Forgetting the pointer forces a Reset when a bitmap with pixels arrives.
        m_data = nullptr;
        m_all = true;
        return empty;
    }
    if (!SameGeometry(bitmap))
        Reset(bitmap);
    // Gives the same result as FrameCrc32 for such bitmaps, and keeps the segment arithmetic from
    // dividing by zero.
    if (m_rowBytes > m_stride || m_segmentsPerRow == 0) {
        m_all = true;
        return empty;
    }
    // With 0 as the second sum, zlib's combine step only moves the first.
    const auto move = [](uint32_t sum, uint32_t op) { return uint32_t(crc32_combine_op(sum, 0, op)); };
    if (m_all && m_lastWhole) {
        // Whole sums in a row (updates whose drawing goes unreported): one plain pass, as the
        // segments' sums would be of no use before the next whole one.
        m_crc = FrameCrc32(bitmap);
        // The plain pass leaves the segment sums stale, so the next partial update takes the
        // segmented pass below once more before marks can be used.
        m_segmentsKnown = false;
    } else if (m_all || !m_segmentsKnown) {
        uint32_t crc = 0;
        for (uint32_t y = 0, index = 0; y < m_height; ++y) {
            uint32_t row = 0;
            for (uint32_t column = 0; column < m_segmentsPerRow; ++column, ++index) {
                m_segments[index] = SegmentCrc(bitmap, index);
                row ^= move(m_segments[index], m_afterInRow[column]);
            }
            crc ^= move(row, m_afterRows[y]);
        }
        m_crc = crc;
        m_segmentsKnown = true;
    } else {
        // The differences of a row's segments are gathered first: one move past the rows below
        // for each row that changed.
        for (const uint32_t index : m_markedList) {
            const uint32_t now = SegmentCrc(bitmap, index);
            if (now == m_segments[index])
                continue;
            const uint32_t y = index / m_segmentsPerRow;
            if (!m_rowChanged[y]) {
                m_rowChanged[y] = 1;
                m_rowDifference[y] = 0;
                m_changedRows.push_back(y);
            }
            // Old XOR new is the segment's change; moved into place, it turns the old total into
            // the new one without reading the unchanged segments.
            m_rowDifference[y] ^= move(now ^ m_segments[index], m_afterInRow[index % m_segmentsPerRow]);
            m_segments[index] = now;
        }
        for (const uint32_t y : m_changedRows) {
            m_crc ^= move(m_rowDifference[y], m_afterRows[y]);
            m_rowChanged[y] = 0;
        }
        m_changedRows.clear();
    }
    // Remembers whether this sum was a forced whole one; only a second in a row takes the plain
    // pass.
    m_lastWhole = m_all;
    m_all = false;
    for (const uint32_t index : m_markedList)
        m_marked[index] = 0;
    m_markedList.clear();
    return m_crc;
}

// Estimates the work of the next Crc call, with branches that mirror its choice of pass. Bytes
// summed by segment are weighted by kSegmentedByteCost, those of a plain pass count once.
uint64_t IncrementalFrameCrc::PendingBytes(const CBitmapBuffer& bitmap) const
{
    const uint64_t whole = (uint64_t(bitmap.GetWidth()) * bitmap.GetBitsPerPixel() + 7) / 8 * bitmap.GetHeight();
    if (!SameGeometry(bitmap))
        return whole * kSegmentedByteCost;
    if (m_all && m_lastWhole)
        return whole;
    if (m_all || !m_segmentsKnown)
        return whole * kSegmentedByteCost;
    // An upper estimate, as a row's last segment may be short.
    return uint64_t(m_markedList.size()) * kSegmentBytes * kSegmentedByteCost;
}

} // namespace rdshared
