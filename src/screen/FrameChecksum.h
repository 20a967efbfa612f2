// The size and CRC-32 of a decoded screen frame, as both ends of a screen stream log them: the
// controlling side for the frames it decodes from the partner's updates, the desktop process for
// its own decode of the updates it sends. Equal lines mean both ends hold the same pixels.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"
#include "screen/CScreenUpdateDecompressor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

// zlib's crc32, started from 0, over the visible pixels of the bitmap: its rows from the top, each
// row's first (width × bits per pixel + 7) / 8 bytes exactly as they lie in memory (32-bit pixels
// as little-endian 0xAARRGGBB words), without the padding up to the stride and without any rows
// that the allocation reserves below the height. 0 for a bitmap without pixels.
uint32_t FrameCrc32(const CBitmapBuffer& bitmap);

// "Decoded frame <frame>: <width>x<height> crc32=<8 lowercase hex digits>", where frame is the
// number that the frame's acknowledgement request carries.
std::wstring DecodedFrameText(uint32_t frame, const CBitmapBuffer& bitmap);
// The same line with the bitmap's sum taken already.
std::wstring DecodedFrameText(uint32_t frame, const CBitmapBuffer& bitmap, uint32_t crc);

// FrameCrc32 of one bitmap whose changes are told, at a cost that follows the change: the rows
// are kept as segments of kSegmentBytes with a sum each, and since the CRC is linear the frame's
// sum takes in only the difference of each segment that changed. Summing the whole bitmap first
// (and again after MarkAll or for another bitmap) costs a pass over it; whole sums in a row cost
// no more than FrameCrc32. Not thread-safe.
class IncrementalFrameCrc {
public:
    // Shorter segments make a small change cheaper and every segmented pass dearer per byte.
    static constexpr uint32_t kSegmentBytes = 1024;
    // A byte summed through the segments costs up to about 1.5 times a byte of a plain pass (the
    // sum of short pieces and one combination per segment); PendingBytes counts it twice, so a
    // byte budget bounds the processor time as it would for plain whole sums.
    static constexpr uint64_t kSegmentedByteCost = 2;

    // The pixels of the rectangle (cut to the bitmap) may have changed.
    void Mark(const CRect& rect);
    void MarkAll() { m_all = true; }
    // Readies the sum for one screen-update command about to be decoded: the callback, handed to
    // the decompressor, marks the rectangles it reports. A command whose drawing those reports
    // may not cover (other encodings, no redraw) marks the whole bitmap at once.
    InvalidateCallback Watch(const rdhelper::BCommand& update);
    // FrameCrc32(bitmap), summing again what was marked since the last call.
    uint32_t Crc(const CBitmapBuffer& bitmap);
    // What Crc(bitmap) would cost now, in bytes of a plain pass.
    uint64_t PendingBytes(const CBitmapBuffer& bitmap) const;

private:
    bool SameGeometry(const CBitmapBuffer& bitmap) const;
    void Reset(const CBitmapBuffer& bitmap);
    uint32_t SegmentCrc(const CBitmapBuffer& bitmap, uint32_t index) const;

    const uint8_t* m_data = nullptr;
    uint32_t m_width = 0, m_height = 0, m_bitsPerPixel = 0;
    uint64_t m_stride = 0, m_rowBytes = 0;
    uint32_t m_segmentsPerRow = 0;
    bool m_all = true;
    // Whether the segments' sums are those of the bitmap at the last sum, and whether that sum was
    // a whole one.
    bool m_segmentsKnown = false;
    bool m_lastWhole = false;
    uint32_t m_crc = 0;
    // Row-major, each row's segments from the left.
    std::vector<uint32_t> m_segments;
    std::vector<uint8_t> m_marked;
    std::vector<uint32_t> m_markedList;
    // The zlib combination operators that move a segment's sum past the bytes after it: in its
    // row by column, and past the rows below it by row.
    std::vector<uint32_t> m_afterInRow, m_afterRows;
    // Per row, while a sum is taken: the moved differences of its changed segments.
    std::vector<uint32_t> m_rowDifference;
    std::vector<uint8_t> m_rowChanged;
    std::vector<uint32_t> m_changedRows;
};

// FrameCrc32 of a bitmap of fixed geometry kept over a grid of tiles: the frame's sum is the XOR
// of each tile's share (the sum of its rows, moved past what follows them), so a changed tile
// costs a pass over its own bytes, and a tile whose share was worked out elsewhere for the same
// pixels (another session's decode of the same tile) costs nothing. Not thread-safe.
class TiledFrameCrc {
public:
    TiledFrameCrc(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t tileSize);

    // The pixels of the tiles the rectangle touches may have changed.
    void Mark(const CRect& rect);
    void MarkAll();
    // As IncrementalFrameCrc::Watch.
    InvalidateCallback Watch(const rdhelper::BCommand& update);
    // The tile's share as the bitmap holds it now, which is kept: the tile counts as summed.
    // Nothing for a bitmap that does not fit or a tile off the grid.
    std::optional<uint32_t> SumTile(const CBitmapBuffer& bitmap, uint32_t tile);
    // Takes the tile's share as SumTile gave it for the same pixels in a bitmap of this geometry.
    void TakeTile(uint32_t tile, uint32_t share);
    // FrameCrc32(bitmap), summing again the tiles marked since; a whole pass for a bitmap of
    // another geometry.
    uint32_t Crc(const CBitmapBuffer& bitmap);
    // Whether the bitmap has the geometry the shares are worked out for.
    bool Fits(const CBitmapBuffer& bitmap) const;

private:
    uint32_t TileIndex(uint32_t column, uint32_t row) const { return row * m_columns + column; }
    uint32_t MoveOneRow(uint32_t sum) const
    {
        return m_rowMove[0][sum & 0xFF] ^ m_rowMove[1][(sum >> 8) & 0xFF] ^ m_rowMove[2][(sum >> 16) & 0xFF] ^
               m_rowMove[3][sum >> 24];
    }

    uint32_t m_width, m_height, m_bitsPerPixel, m_tileSize;
    uint64_t m_rowBytes;
    uint32_t m_columns = 0, m_rows = 0;
    uint32_t m_crc = 0;
    // Per tile: its share in m_crc, the operator that moves the sum of its rows past the bytes
    // after its last row, and whether its share is to be worked out again.
    std::vector<uint32_t> m_shares;
    std::vector<uint32_t> m_afterTile;
    std::vector<uint8_t> m_marked;
    std::vector<uint32_t> m_markedList;
    // Moving a sum past one row of the bitmap, by byte of the sum: it is linear in the sum.
    uint32_t m_rowMove[4][256];
};

} // namespace rdshared
