/*
 * Computes the CRC-32 of a bitmap's visible rows, either in one pass or by updating an earlier
 * sum. Both incremental classes rest on one identity: the CRC of A followed by B is the CRC of A
 * moved past B's length, XORed with the CRC of B. A frame's sum is therefore the XOR of its
 * pieces' moved sums, and a changed piece can be swapped alone. Rectangles are marked while an
 * update decodes, and Crc then sums the marked pieces again. Pixels changed without a mark leave
 * the result stale.
 */
#include "screen/FrameChecksum.h"

#include "core/BCommand.h"

#include <boost/format.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RD_CRC32_FOLDING 1
#endif

namespace rdshared {

namespace framechecksum {
namespace {

#ifdef RD_CRC32_FOLDING
// zlib's CRC-32 by carry-less multiplication: four 128-bit lanes are folded forward over the data
// and then into one, which is reduced to 32 bits (Barrett). Several times zlib's speed, and both
// ends of a screen stream sum each frame. The constants are worked out here from the polynomial.
constexpr uint64_t kPolynomial = 0x104C11DB7;

// Bit i goes to bit 31 - i, as this CRC takes the low bit of a byte first: 0x04C11DB7 becomes
// 0xEDB88320.
constexpr uint32_t Reflect32(uint32_t value)
{
    uint32_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        reflected |= ((value >> bit) & 1u) << (31 - bit);
    return reflected;
}

// x^n mod P, then as the folding multiplies it: reflected and shifted by one.
constexpr uint64_t FoldConstant(int n)
{
    uint64_t remainder = 1;
    for (int i = 0; i < n; ++i) {
        remainder <<= 1;
        if (remainder & (uint64_t(1) << 32))
            remainder ^= kPolynomial;
    }
    return uint64_t(Reflect32(uint32_t(remainder))) << 1;
}

// floor(x^64 / P), reflected over its 33 bits.
constexpr uint64_t BarrettConstant()
{
    // Long division by P from the top bit down; 128 bits are needed because the dividend x^64 does
    // not fit in 64.
    unsigned __int128 remainder = static_cast<unsigned __int128>(1) << 64;
    uint64_t quotient = 0;
    for (int bit = 64; bit >= 32; --bit)
        if ((remainder >> bit) & 1) {
            quotient |= uint64_t(1) << (bit - 32);
            remainder ^= static_cast<unsigned __int128>(kPolynomial) << (bit - 32);
        }
    uint64_t reflected = 0;
    for (int bit = 0; bit < 33; ++bit)
        reflected |= ((quotient >> bit) & 1u) << (32 - bit);
    return reflected;
}

// The low half of a reflected lane holds the higher powers, so its exponent is 64 more than the
// high half's: 544 against 480 for a step of four lanes. A 32-bit constant in the low end of a
// 64-bit word already counts as x^32, hence the offsets of +32 and -32.
constexpr uint64_t kFold4Low = FoldConstant(4 * 128 + 32), kFold4High = FoldConstant(4 * 128 - 32);
constexpr uint64_t kFold1Low = FoldConstant(128 + 32), kFold1High = FoldConstant(128 - 32);
constexpr uint64_t kFold64 = FoldConstant(64);
// The cast drops the x^32 term of P; in reflected order that term is the lowest bit, which the
// final OR puts back.
constexpr uint64_t kReflectedPolynomial = (uint64_t(Reflect32(uint32_t(kPolynomial))) << 1) | 1;
constexpr uint64_t kBarrett = BarrettConstant();

// Moves a lane forward by the distance its constants stand for and adds the data found there. The
// target attribute lets these instructions be used without enabling them for the whole build, so a
// call must stay behind the kFolding test.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i value, __m128i constants, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00),
                                       _mm_clmulepi64_si128(value, constants, 0x11)),
                         next);
}

inline __m128i Load(const uint8_t* data) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)); }

// The CRC register (not inverted) after the bytes; length at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc(uint32_t crc, const uint8_t* data, size_t length)
{
    // XORing the register into the first four bytes has the same effect as starting the CRC from
    // it.
    __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = Load(data + 16), x2 = Load(data + 32), x3 = Load(data + 48);
    data += 64;
    length -= 64;
    const __m128i fold4 = _mm_set_epi64x(int64_t(kFold4High), int64_t(kFold4Low));
    for (; length >= 64; data += 64, length -= 64) {
        x0 = Fold(x0, fold4, Load(data));
        x1 = Fold(x1, fold4, Load(data + 16));
        x2 = Fold(x2, fold4, Load(data + 32));
        x3 = Fold(x3, fold4, Load(data + 48));
    }
    const __m128i fold1 = _mm_set_epi64x(int64_t(kFold1High), int64_t(kFold1Low));
    // The lanes lie 16 bytes apart, so the oldest is folded onto the next one, three times over.
    // Up to three 16-byte blocks may still follow.
    __m128i x = Fold(Fold(Fold(x0, fold1, x1), fold1, x2), fold1, x3);
    for (; length >= 16; data += 16, length -= 16)
        x = Fold(x, fold1, Load(data));
    // 128 bits to 64, then to 32, then the Barrett reduction.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    // Selector 0x10 multiplies the low half of x by the high constant, x^96, and the shifted high
    // half is added to it.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, fold1, 0x10), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), _mm_set_epi64x(0, int64_t(kFold64)), 0x00),
                      _mm_srli_si128(x, 4));
    const __m128i barrett = _mm_set_epi64x(int64_t(kBarrett), int64_t(kReflectedPolynomial));
    // The first product estimates the quotient by P, the second multiplies it back; XORing that
    // into x leaves the remainder in the second 32-bit word.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// Tested at run time, as the processor may lack these instructions. Before this is initialized it
// reads as false, and zlib gives the same sum.
const bool kFolding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

// zlib's crc32(crc, data, length).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length)
{
#ifdef RD_CRC32_FOLDING
    if (kFolding && length >= 64) {
        // With 100 bytes, 96 are folded and zlib takes the last 4. zlib passes its CRC inverted
        // while FoldedCrc works on the bare register, hence the inversion on the way in and out.
        const size_t folded = length & ~size_t(15);
        crc = ~FoldedCrc(~crc, data, folded);
        data += folded;
        length -= folded;
    }
#endif
    return uint32_t(crc32(crc, data, uInt(length)));
}

} // namespace
} // namespace framechecksum

uint32_t FrameCrc32(const CBitmapBuffer& bitmap)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const uint8_t* data = bitmap.GetData();
    if (!data)
        return uint32_t(crc);
    const uint64_t rowBytes = (uint64_t(bitmap.GetWidth()) * bitmap.GetBitsPerPixel() + 7) / 8;
    if (rowBytes > bitmap.GetStride())
        return uint32_t(crc);
    // The sum runs on from row to row, so the result is that of the rows packed together without
    // padding.
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y)
        crc = framechecksum::Crc32(uint32_t(crc), data + uint64_t(y) * bitmap.GetStride(), size_t(rowBytes));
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

// The address counts as geometry: another buffer of equal size forces a new start, while new
// pixels at the same address go unnoticed unless marked.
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
    // Rounds up: 1920 pixels of 32 bits are 7680 bytes, giving 8 segments, the last of 512 bytes.
    m_segmentsPerRow = uint32_t((m_rowBytes + kSegmentBytes - 1) / kSegmentBytes);
    const std::size_t segments = std::size_t(m_segmentsPerRow) * m_height;
    m_segments.assign(segments, 0);
    m_marked.assign(segments, 0);
    m_markedList.clear();
    m_afterInRow.resize(m_segmentsPerRow);
    for (uint32_t column = 0; column < m_segmentsPerRow; ++column) {
        const uint64_t end = std::min<uint64_t>(m_rowBytes, uint64_t(column + 1) * kSegmentBytes);
        // Bytes left in the row after the segment: 6656 for the first of those 8 and 0 for the
        // last, whose move changes nothing.
        m_afterInRow[column] = uint32_t(crc32_combine_gen(z_off_t(m_rowBytes - end)));
    }
    m_afterRows.resize(m_height);
    m_rowDifference.assign(m_height, 0);
    m_rowChanged.assign(m_height, 0);
    m_changedRows.clear();
    if (m_height > 0) {
        // A combination operator is itself a power of x modulo P, so moving one by another adds
        // their distances. Going up from the last row, this yields each row's operator from the
        // one below.
        const uLong row = crc32_combine_gen(z_off_t(m_rowBytes));
        m_afterRows[m_height - 1] = uint32_t(crc32_combine_gen(0));
        for (uint32_t y = m_height - 1; y > 0; --y)
            m_afterRows[y - 1] = uint32_t(crc32_combine_op(m_afterRows[y], 0, row));
    }
    // Clearing m_lastWhole along with this sends the next sum through the segments, which fills
    // their sums for later differences.
    m_all = true;
    m_segmentsKnown = false;
    m_lastWhole = false;
}

// Starts from 0 for each segment so that its sum stands alone and can be moved into place. Needs a
// nonzero m_segmentsPerRow, which Crc checks first.
uint32_t IncrementalFrameCrc::SegmentCrc(const CBitmapBuffer& bitmap, uint32_t index) const
{
    const uint32_t y = index / m_segmentsPerRow, column = index % m_segmentsPerRow;
    const uint64_t start = uint64_t(column) * kSegmentBytes;
    const uint64_t bytes = std::min<uint64_t>(kSegmentBytes, m_rowBytes - start);
    return framechecksum::Crc32(0, bitmap.GetData() + uint64_t(y) * m_stride + start, size_t(bytes));
}

void IncrementalFrameCrc::Mark(const CRect& rect)
{
    // Nothing is lost by returning here: a whole sum is due anyway, and before the first Crc there
    // is no grid to mark.
    if (m_all || m_segmentsPerRow == 0)
        return;
    const int64_t left = std::max<int64_t>(rect.left, 0), top = std::max<int64_t>(rect.top, 0);
    const int64_t right = std::min<int64_t>(rect.right, m_width), bottom = std::min<int64_t>(rect.bottom, m_height);
    if (left >= right || top >= bottom)
        return;
    // Works in bytes, end rounded up. At 32 bits, columns 250 to 259 cover bytes 1000 to 1039 and
    // so segments 0 and 1.
    const uint64_t first = uint64_t(left) * m_bitsPerPixel / 8 / kSegmentBytes;
    const uint64_t last = ((uint64_t(right) * m_bitsPerPixel + 7) / 8 - 1) / kSegmentBytes;
    for (int64_t y = top; y < bottom; ++y)
        for (uint64_t column = first; column <= last; ++column) {
            const uint32_t index = uint32_t(uint64_t(y) * m_segmentsPerRow + column);
            if (!m_marked[index]) {
                m_marked[index] = 1;
                m_markedList.push_back(index);
            }
        }
}

namespace framechecksum {
namespace {

// Whether the rectangles that decoding the update reports take in everything it draws.
bool ReportsItsDrawing(const rdhelper::BCommand& update)
{
    // An acknowledgement request draws nothing itself; what it reports are the tiles that were
    // still decoding when it came.
    if (update.GetParamU32(CScreenUpdateDecompressor::kParamAcknowledge).value != 0)
        return true;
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
        return !update.GetParamBool(CScreenUpdateDecompressor::kParamNoRedraw).value;
    default:
        // Assuming the worst costs a full pass, whereas assuming too little would leave changed
        // pixels out of the sum.
        return false;
    }
}

} // namespace
} // namespace framechecksum

// The callback holds this object's address, so the object must outlive it. Call this before
// decoding and Crc after it, so that the marks made in between are counted.
InvalidateCallback IncrementalFrameCrc::Watch(const rdhelper::BCommand& update)
{
    const auto mark = [this](const CRect& rect, bool flush, bool) {
        if (!flush)
            Mark(rect);
    };
    // Tiles of earlier commands may still be reported through this command's callback.
    if (!framechecksum::ReportsItsDrawing(update))
        MarkAll();
    return mark;
}

uint32_t IncrementalFrameCrc::Crc(const CBitmapBuffer& bitmap)
{
    const uint32_t empty = uint32_t(crc32(0L, Z_NULL, 0));
    if (!bitmap.GetData()) {
        // Forgetting the address makes the next bitmap with pixels count as new.
        m_data = nullptr;
        m_all = true;
        return empty;
    }
    if (!SameGeometry(bitmap))
        Reset(bitmap);
    if (m_rowBytes > m_stride || m_segmentsPerRow == 0) {
        m_all = true;
        return empty;
    }
    const auto move = [](uint32_t sum, uint32_t op) { return uint32_t(crc32_combine_op(sum, 0, op)); };
    if (m_all && m_lastWhole) {
        // Whole sums in a row (updates whose drawing goes unreported): one plain pass, as the
        // segments' sums would be of no use before the next whole one.
        m_crc = FrameCrc32(bitmap);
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
            // By linearity, XORing old and new sums gives the change to be moved into the frame's
            // sum. Three changed segments in a row take three moves within it and one past the
            // rows below.
            const uint32_t now = SegmentCrc(bitmap, index);
            if (now == m_segments[index])
                continue;
            const uint32_t y = index / m_segmentsPerRow;
            if (!m_rowChanged[y]) {
                m_rowChanged[y] = 1;
                m_rowDifference[y] = 0;
                m_changedRows.push_back(y);
            }
            m_rowDifference[y] ^= move(now ^ m_segments[index], m_afterInRow[index % m_segmentsPerRow]);
            m_segments[index] = now;
        }
        for (const uint32_t y : m_changedRows) {
            m_crc ^= move(m_rowDifference[y], m_afterRows[y]);
            m_rowChanged[y] = 0;
        }
        m_changedRows.clear();
    }
    // Must be read before m_all is cleared: it tells the next call whether whole sums are
    // following one another.
    m_lastWhole = m_all;
    m_all = false;
    for (const uint32_t index : m_markedList)
        m_marked[index] = 0;
    m_markedList.clear();
    return m_crc;
}

// Takes the same branches as Crc. For 1920x1080 at 32 bits a plain pass counts 8294400 bytes, a
// segmented one twice that, and three marked segments 6144. A short last segment counts in full.
uint64_t IncrementalFrameCrc::PendingBytes(const CBitmapBuffer& bitmap) const
{
    const uint64_t whole = (uint64_t(bitmap.GetWidth()) * bitmap.GetBitsPerPixel() + 7) / 8 * bitmap.GetHeight();
    if (!SameGeometry(bitmap))
        return whole * kSegmentedByteCost;
    if (m_all && m_lastWhole)
        return whole;
    if (m_all || !m_segmentsKnown)
        return whole * kSegmentedByteCost;
    return uint64_t(m_markedList.size()) * kSegmentBytes * kSegmentedByteCost;
}

TiledFrameCrc::TiledFrameCrc(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t tileSize)
    : m_width(width), m_height(height), m_bitsPerPixel(bitsPerPixel), m_tileSize(tileSize),
      m_rowBytes((uint64_t(width) * bitsPerPixel + 7) / 8)
{
    // Tiles of whole bytes only: below a byte a pixel's bits would fall into two tiles' rows.
    if (width == 0 || height == 0 || tileSize == 0 || bitsPerPixel % 8 != 0)
        return;
    m_columns = (width - 1) / tileSize + 1;
    m_rows = (height - 1) / tileSize + 1;
    const size_t tiles = size_t(m_columns) * m_rows;
    m_shares.assign(tiles, 0);
    m_marked.assign(tiles, 0);
    m_afterTile.resize(tiles);
    for (uint32_t row = 0; row < m_rows; ++row)
        for (uint32_t column = 0; column < m_columns; ++column) {
            // Distance from the end of the tile's last row to the end of the frame. For 1920x1080
            // at 32 bits with tiles of 256, the first tile has 6656 bytes left in its row and 824
            // rows below.
            const uint64_t right = std::min<uint64_t>(width, uint64_t(column + 1) * tileSize) * bitsPerPixel / 8;
            const uint64_t below = m_height - std::min<uint64_t>(height, uint64_t(row + 1) * tileSize);
            m_afterTile[TileIndex(column, row)] =
                uint32_t(crc32_combine_gen(z_off_t(m_rowBytes - right + below * m_rowBytes)));
        }
    const uLong row = crc32_combine_gen(z_off_t(m_rowBytes));
    // Being linear, a move of a sum is the XOR of the moves of its four bytes, so MoveOneRow needs
    // four lookups.
    for (uint32_t byte = 0; byte < 4; ++byte)
        for (uint32_t value = 0; value < 256; ++value)
            m_rowMove[byte][value] = uint32_t(crc32_combine_op(uLong(value) << (8 * byte), 0, row));
    // Needs the grid and flags set up above. Shares and m_crc start at 0, which keeps m_crc equal
    // to the XOR of the shares.
    MarkAll();
}

// The address is not compared, so another buffer of this geometry is accepted; wherever its pixels
// differ from those summed, the tiles must be marked.
bool TiledFrameCrc::Fits(const CBitmapBuffer& bitmap) const
{
    return m_columns > 0 && bitmap.GetData() && bitmap.GetWidth() == m_width && bitmap.GetHeight() == m_height &&
           bitmap.GetBitsPerPixel() == m_bitsPerPixel && m_rowBytes <= bitmap.GetStride();
}

void TiledFrameCrc::Mark(const CRect& rect)
{
    const int64_t left = std::max<int64_t>(rect.left, 0), top = std::max<int64_t>(rect.top, 0);
    const int64_t right = std::min<int64_t>(rect.right, m_width), bottom = std::min<int64_t>(rect.bottom, m_height);
    // Testing m_columns also guards the divisions below, as a tile size of 0 leaves it at 0.
    if (m_columns == 0 || left >= right || top >= bottom)
        return;
    for (uint32_t row = uint32_t(top) / m_tileSize; row <= uint32_t(bottom - 1) / m_tileSize; ++row)
        for (uint32_t column = uint32_t(left) / m_tileSize; column <= uint32_t(right - 1) / m_tileSize; ++column) {
            const uint32_t index = TileIndex(column, row);
            if (!m_marked[index]) {
                m_marked[index] = 1;
                m_markedList.push_back(index);
            }
        }
}

void TiledFrameCrc::MarkAll()
{
    Mark(CRect(0, 0, int32_t(std::min<uint32_t>(m_width, INT32_MAX)), int32_t(std::min<uint32_t>(m_height, INT32_MAX))));
}

InvalidateCallback TiledFrameCrc::Watch(const rdhelper::BCommand& update)
{
    const auto mark = [this](const CRect& rect, bool flush, bool) {
        if (!flush)
            Mark(rect);
    };
    if (!framechecksum::ReportsItsDrawing(update))
        MarkAll();
    return mark;
}

std::optional<uint32_t> TiledFrameCrc::SumTile(const CBitmapBuffer& bitmap, uint32_t tile)
{
    if (!Fits(bitmap) || tile >= m_shares.size())
        return std::nullopt;
    const uint32_t row = tile / m_columns, column = tile % m_columns;
    const uint64_t first = uint64_t(column) * m_tileSize * m_bitsPerPixel / 8;
    const uint64_t end = std::min<uint64_t>(m_width, uint64_t(column + 1) * m_tileSize) * m_bitsPerPixel / 8;
    const uint32_t top = row * m_tileSize, bottom = std::min<uint32_t>(m_height, top + m_tileSize);
    // Each row's sum moved past the bitmap's row to the next one's, then past what follows.
    uint32_t sum = 0;
    // The same tile's next row ends exactly m_rowBytes later in the packed frame, which is the
    // distance MoveOneRow covers.
    for (uint32_t y = top; y < bottom; ++y)
        sum = MoveOneRow(sum) ^
              framechecksum::Crc32(0, bitmap.GetData() + uint64_t(y) * bitmap.GetStride() + first, size_t(end - first));
    TakeTile(tile, uint32_t(crc32_combine_op(sum, 0, m_afterTile[tile])));
    return m_shares[tile];
}

void TiledFrameCrc::TakeTile(uint32_t tile, uint32_t share)
{
    if (tile >= m_shares.size())
        return;
    // XORing the old share takes it out of the frame's sum and the new one goes in, so taking the
    // same share twice is harmless.
    m_crc ^= m_shares[tile] ^ share;
    m_shares[tile] = share;
    // Left in the list, where it is skipped.
    m_marked[tile] = 0;
}

uint32_t TiledFrameCrc::Crc(const CBitmapBuffer& bitmap)
{
    if (!Fits(bitmap))
        return FrameCrc32(bitmap);
    // A tile taken and marked again may be listed twice; summing it the first time clears its
    // flag, so the second entry is skipped.
    for (size_t at = 0; at < m_markedList.size(); ++at)
        if (m_marked[m_markedList[at]])
            SumTile(bitmap, m_markedList[at]);
    m_markedList.clear();
    return m_crc;
}

} // namespace rdshared
