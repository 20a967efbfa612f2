/*
 * Turns tiles into drawing commands: each encode method writes the encoding number, the tile list
 * and then a palette, chunks of coded pixels, or both. The coded pixels gather in m_output through
 * a chunk writer, and the writer's data goes into the command as the last step, so one coder
 * builds one command at a time. Where a palette is used it is built before any pixel is coded,
 * because the mask and the palette codes refer to it. Planar tiles take no colour hash; at 32 bits
 * they are first split into nibble planes in m_scratch.
 */
#include "screen/TileKindCoder.h"

#include "screen/CChunkWriter.h"
#include "screen/CSimpleHash.h"
#include "screen/CTileArray.h"
#include "screen/CTileEncoder.h"
#include "screen/RunLengthCodes.h"

#include <algorithm>

namespace rdshared {

namespace tilekindcoder {
namespace {

constexpr uint8_t kEncodingSolid = 10;
constexpr uint8_t kEncodingTwoColor = 11;
constexpr uint8_t kEncodingPalette = 12;
constexpr uint8_t kEncodingPlanar = 20;
constexpr uint8_t kParamPalette = 28;
constexpr uint8_t kParamChunks = 29;
constexpr uint32_t kPaletteOutputCapacity = 4096;

// The sign and emptiness tests come before the casts: with left and top at least 0 and the
// rectangle not empty, right and bottom are positive, so converting them to unsigned changes
// nothing. The last test checks that a row's bytes up to the right edge fit in the stride, in 64
// bits so the product cannot wrap; a right edge of 64 at 32 bits per pixel needs a stride of 256.
bool Inside(const CRect& rect, const CBitmapBuffer& bitmap)
{
    return bitmap.GetData() && rect.left >= 0 && rect.top >= 0 && !rect.IsRectEmpty() &&
           uint32_t(rect.right) <= bitmap.GetWidth() && uint32_t(rect.bottom) <= bitmap.GetHeight() &&
           uint64_t(uint32_t(rect.right)) * bitmap.GetBitsPerPixel() / 8 <= bitmap.GetStride();
}

} // namespace
} // namespace tilekindcoder

TileKindCoder::TileKindCoder(const CTileArray& grid) : m_grid(grid) {}

bool TileKindCoder::EncodeSimpleTile(rdhelper::BCommand& command, const std::shared_ptr<CTile>& tile, int32_t kind,
                                     const CBitmapBuffer& bitmap, CColorHash& hash)
{
    // The list methods do the work; a list of one tile gives the same command form as a longer
    // one.
    const std::vector<std::shared_ptr<CTile>> tiles{tile};
    switch (kind) {
    case 1:
        EncodeSolidTiles(command, tiles, hash);
        return true;
    case 2:
        EncodeTwoColorTiles(command, tiles, bitmap, hash);
        return true;
    // Both palette kinds take one path, since EncodePaletteTiles picks the code from the hash's
    // colour count and not from the kind given here.
    case 3:
    case 4:
        EncodePaletteTiles(command, tiles, bitmap, hash);
        return true;
    default:
        return false;
    }
}

void TileKindCoder::EncodeSolidTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                                     CColorHash& hash)
{
    // A solid tile needs no pixel data, so this command gets a palette but no chunk parameter, and
    // the bitmap is not asked for.
    command.SetParamU8(0, tilekindcoder::kEncodingSolid);
    CTileArray::WriteTileList(command, tiles);
    command.SetParamBuffer(tilekindcoder::kParamPalette, hash.BuildPalette(uint32_t(m_grid.GetColorDepth())));
}

void TileKindCoder::EncodeTwoColorTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                                        const CBitmapBuffer& bitmap, CColorHash& hash)
{
    command.SetParamU8(0, tilekindcoder::kEncodingTwoColor);
    CTileArray::WriteTileList(command, tiles);
    const rdhelper::ByteArrayTuple palette = hash.BuildPalette(uint32_t(m_grid.GetColorDepth()));
    command.SetParamBuffer(tilekindcoder::kParamPalette, palette);
    // Without a first colour there is nothing to build a mask against; the command then keeps its
    // encoding, tile list and palette parameter and gets no chunks.
    if (palette.empty() || !palette.data)
        return;
    // The mask marks colour A, the palette's first (smallest) colour.
    const uint8_t* p = palette.data.get();
    // The colour is put together low byte first, from three bytes at depth 32 and from two
    // otherwise: the bytes 0x10, 0x20, 0x30 give 0x302010, and 0x10, 0x20 alone give 0x2010.
    const uint32_t colorA = m_grid.GetColorDepth() == 32 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                                         : uint32_t(p[0]) | uint32_t(p[1]) << 8;
    m_output.Reserve(tilekindcoder::kPaletteOutputCapacity, 0);
    CChunkWriter chunks(m_output);
    for (const auto& tile : tiles) {
        chunks.BeginChunk(1);
        // The cast is unchecked, so the tiles handed to this method have to be CTileEncoder
        // objects. The chunks follow the order of the tile list.
        static_cast<const CTileEncoder&>(*tile).BuildMask(bitmap, m_output, colorA);
        chunks.EndChunk();
    }
    command.SetParam(tilekindcoder::kParamChunks, chunks.GetData(), int32_t(chunks.GetLength()));
}

void TileKindCoder::EncodePaletteTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                                       const CBitmapBuffer& bitmap, CColorHash& hash)
{
    command.SetParamU8(0, tilekindcoder::kEncodingPalette);
    CTileArray::WriteTileList(command, tiles);
    // Renumbers the colours to their palette positions, which the codes below then write.
    command.SetParamBuffer(tilekindcoder::kParamPalette, hash.BuildPalette(uint32_t(m_grid.GetColorDepth())));
    // Taken once from the hash's count, so all strips of the command use the same code.
    const bool code128 = ClassifyColorCount(hash.GetCount()) == 3;
    m_output.Reserve(tilekindcoder::kPaletteOutputCapacity, 0);
    CChunkWriter chunks(m_output);
    // There is one chunk per strip the grid makes of the list, not one per tile as in the
    // two-colour and planar commands.
    for (const CRect& strip : m_grid.GetTileStrips(tiles)) {
        chunks.BeginChunk(1);
        if (code128)
            RunLengthEncode128(strip, bitmap, m_output, 1, 0, hash);
        else
            RunLengthEncodeMarker(strip, bitmap, m_output, 1, 0, hash, kMarkerPaletteIndexes);
        chunks.EndChunk();
    }
    command.SetParam(tilekindcoder::kParamChunks, chunks.GetData(), int32_t(chunks.GetLength()));
}

void TileKindCoder::EncodePlanarTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                                      const CBitmapBuffer& bitmap)
{
    command.SetParamU8(0, tilekindcoder::kEncodingPlanar);
    CTileArray::WriteTileList(command, tiles);
    const uint32_t tileBytes = uint32_t(m_grid.GetTileSize()) * uint32_t(m_grid.GetTileSize());
    // Six bytes per pixel are reserved for each tile: at tile size 64 that is 4096 * 6 = 24576
    // bytes. An empty list counts as one tile, so the request does not drop to 0.
    m_output.Reserve(tileBytes * 6 * std::max<uint32_t>(uint32_t(tiles.size()), 1), 0);
    CChunkWriter chunks(m_output);
    for (const auto& tile : tiles) {
        chunks.BeginChunk(1);
        // The grid's depth decides, not the bitmap's; WritePlanarTile32 checks the bitmap's own
        // depth before it reads four bytes per pixel.
        if (m_grid.GetColorDepth() == 32)
            WritePlanarTile32(tile->GetRect(), bitmap);
        else
            RunLengthEncodeMarker(tile->GetRect(), bitmap, m_output, 1, 0, static_cast<const CSimpleHash*>(nullptr),
                                  kMarker16BitPixels);
        chunks.EndChunk();
    }
    command.SetParam(tilekindcoder::kParamChunks, chunks.GetData(), int32_t(chunks.GetLength()));
}

// Six planes of nibbles, each h rows of W2 / 2 bytes: planes 0 … 2 the high nibbles of blue, green
// and red, planes 3 … 5 their low nibbles; each byte holds a pair of neighbouring pixels.
void TileKindCoder::WritePlanarTile32(const CRect& rect, const CBitmapBuffer& bitmap)
{
    // A rectangle that does not fit, or a bitmap of another depth, writes nothing; the caller
    // still opens and closes the tile's chunk.
    if (!tilekindcoder::Inside(rect, bitmap) || bitmap.GetBitsPerPixel() != 32)
        return;
    const uint32_t w = uint32_t(rect.Width()), h = uint32_t(rect.Height());
    // An odd width is rounded up so that the pixels pair off: width 5 gives w2 = 6 and half = 3,
    // the third byte standing for the last pixel alone.
    const uint32_t w2 = w + w % 2;
    const uint32_t half = w2 / 2;
    const uint32_t tileSize = uint32_t(m_grid.GetTileSize());
    // Six planes of h * half bytes make 3 * h * w2, which for a full tile of even size equals the
    // first value. The second value matters when rounding up an odd width, or a larger rectangle,
    // needs more.
    m_scratch.Reserve(std::max(tileSize * tileSize * 3, 3 * h * w2), 0);
    uint8_t* planes = m_scratch.GetData();
    const size_t planeBytes = size_t(h) * half;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.GetData() + size_t(rect.top + int32_t(y)) * bitmap.GetStride() + size_t(rect.left) * 4;
        for (uint32_t i = 0; i < half; ++i) {
            const uint8_t* first = row + size_t(2 * i) * 4;
            // False just for the last byte of an odd row, where the second pixel would lie outside
            // the rectangle and perhaps outside the bitmap.
            const bool pair = 2 * i + 1 < w;
            // Covers the first three bytes of a pixel; the fourth is not coded.
            for (uint32_t c = 0; c < 3; ++c) {
                uint8_t* high = planes + c * planeBytes + size_t(y) * half + i;
                uint8_t* low = planes + (c + 3) * planeBytes + size_t(y) * half + i;
                if (pair) {
                    // Two neighbours with the values 0xA3 and 0x5C give 0xA5 in the high plane and
                    // 0x3C in the low one.
                    const uint8_t second = first[4 + c];
                    *high = uint8_t((first[c] & 0xF0) | second >> 4);
                    *low = uint8_t((first[c] & 0x0F) << 4 | (second & 0x0F));
                } else {
                    *high = uint8_t(first[c] & 0xF0);
                    *low = uint8_t(first[c] & 0x0F);
                }
            }
        }
    }
    // The six planes, each half as wide as w2, are viewed as one 8-bit bitmap of w2 by 3 * h, so
    // each of its rows spans two plane rows. For w2 = 64 and h = 64 that is 64 * 192 = 12288
    // bytes, the same as 6 * 64 * 32.
    const CBitmapBuffer planeBitmap(planes, w2, 3 * h, 8, w2);
    RunLengthEncodeMarker(CRect(0, 0, int32_t(w2), int32_t(3 * h)), planeBitmap, m_output, 1, 0,
                          static_cast<const CSimpleHash*>(nullptr), kMarkerPlanarNibbles);
}

} // namespace rdshared
