/*
 * Analyses a tile's pixels to choose how to code it, and produces two of the codings: a two-colour
 * bit mask and a progressive JPEG sent over several commands. ChooseTileKind counts colours and
 * colour changes, sets kind and puts state at the start. CreateUpdateProgressiveJpeg is then
 * called once per pass, with state, region and passIndex carrying the image from call to call. The
 * caller must set region before the first pass, since the end of an image empties it.
 */
#include "screen/CTileEncoder.h"

#include "core/Logging.h"
#include "screen/JpegHeaderCache.h"
#include "screen/PatchJpegFrameHeader.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace rdshared {

namespace ctileencoder {
namespace {

constexpr uint32_t kFirstOutputCapacity = 8192;

// An empty rectangle is refused, not just passed over, because CountChanges loads the first pixel
// before any loop. The bitmap's unsigned sizes are widened to 64 bits to compare correctly with
// the signed edges.
bool Inside(const CRect& rect, const CBitmapBuffer& bitmap)
{
    return bitmap.GetData() && rect.left >= 0 && rect.top >= 0 && !rect.IsRectEmpty() &&
           rect.right <= int64_t(bitmap.GetWidth()) && rect.bottom <= int64_t(bitmap.GetHeight());
}

// Copying the bytes allows a load from any address, which the 64-bit loads in CountChanges need: a
// run can start at any pixel.
template <typename Pixel>
Pixel Load(const uint8_t* p)
{
    Pixel value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Rows start a whole number of pixels apart, as the screen's rows always do.
template <typename Pixel>
size_t RowPixels(const CBitmapBuffer& bitmap)
{
    return bitmap.GetStride() / sizeof(Pixel);
}

// Counts the pixels that differ from the one before them in row order; the last pixel of a row is
// compared with the first of the next. Two rows of A A B B give 3 changes: A to B, B to A at the
// row end, and A to B. The rectangle must have passed Inside.
template <typename Pixel>
uint32_t CountChanges(const CBitmapBuffer& bitmap, const CRect& rect, CColorHash& hash)
{
    const size_t rowPixels = RowPixels<Pixel>(bitmap);
    const uint8_t* base = bitmap.GetData();
    Pixel previous = Load<Pixel>(base + (size_t(rect.top) * rowPixels + size_t(rect.left)) * sizeof(Pixel));
    // A pixel of the colour before it is in the table already: only a change can add a colour.
    hash.Insert(previous);
    // The colour before the last; at first the last itself, which no change can be.
    Pixel other = previous;
    // Runs of the colour before are passed over a word of pixels at a time.
    constexpr int32_t kPerWord = int32_t(sizeof(uint64_t) / sizeof(Pixel));
    const int32_t width = rect.Width();
    uint32_t changes = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = base + (size_t(y) * rowPixels + size_t(rect.left)) * sizeof(Pixel);
        for (int32_t x = 0; x < width; ++x) {
            // Repeats the pixel through the word: for 16 bits the factor is 0x0001000100010001, so
            // 0xF800 becomes 0xF800F800F800F800; for 32 bits it is 0x0000000100000001.
            const uint64_t run = uint64_t(previous) * (~uint64_t(0) / ((uint64_t(1) << (8 * sizeof(Pixel))) - 1));
            while (x + kPerWord <= width && Load<uint64_t>(row + size_t(x) * sizeof(Pixel)) == run)
                x += kPerWord;
            // The run may have reached the end of the row; loading a pixel here would read outside
            // the tile.
            if (x == width)
                break;
            const Pixel pixel = Load<Pixel>(row + size_t(x) * sizeof(Pixel));
            if (pixel == previous)
                continue;
            ++changes;
            // Text flips between two colours: the one before the last is in the table too.
            if (pixel == other) {
                std::swap(previous, other);
                continue;
            }
            // Beyond 256 colours the tile is JPEG whatever else it holds.
            if (hash.Insert(pixel) >= 256)
                return changes;
            other = previous;
            previous = pixel;
        }
    }
    return changes;
}

// Sets bit y * width + x where the pixel matches, the order in which CTileDecoder::FillTwoColors
// reads it. In a tile 10 wide, pixel (3,2) is bit 23, the top bit of byte 2. The mask must be
// zeroed beforehand, and color must have no bits outside compared, or no pixel would match.
template <typename Pixel>
void FillMask(const CBitmapBuffer& bitmap, const CRect& rect, uint8_t* mask, Pixel color, Pixel compared)
{
    const size_t rowPixels = RowPixels<Pixel>(bitmap);
    const uint8_t* base = bitmap.GetData();
    // The bits run on from row to row; eight at a time go into a byte, least significant first.
    uint64_t bit = 0;
    uint32_t pending = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = base + (size_t(y) * rowPixels + size_t(rect.left)) * sizeof(Pixel);
        for (int32_t x = 0; x < rect.Width(); ++x, ++bit) {
            pending |= uint32_t((Load<Pixel>(row + size_t(x) * sizeof(Pixel)) & compared) == color) << (bit % 8);
            if (bit % 8 == 7) {
                mask[bit / 8] |= uint8_t(pending);
                pending = 0;
            }
        }
    }
    // Writes the last, partly filled byte: a tile of 10 by 3 has 30 bits, so 6 are still pending
    // here.
    if (bit % 8 != 0)
        mask[bit / 8] |= uint8_t(pending);
}

} // namespace
} // namespace ctileencoder

CTileEncoder::CTileEncoder(const CRect& rectangle, unsigned short index) : CTile(rectangle, index)
{
    compressor.destRect = rectangle;
    compressor.samplingType = 3;
}

// With a shared colour table, the colours found for this tile last only until another tile's
// CountColorChanges resets the table.
CTileEncoder::CTileEncoder(const CRect& rectangle, unsigned short index, std::shared_ptr<CColorHash> colorHash)
    : CTile(rectangle, index, std::move(colorHash))
{
    compressor.destRect = rectangle;
    compressor.samplingType = 3;
}

uint32_t CTileEncoder::CountColorChanges(const CBitmapBuffer& bitmap)
{
    // Reset before the check, so that a tile outside the bitmap leaves an empty table and not the
    // colours of an earlier tile.
    m_colorHash->Reset();
    if (!ctileencoder::Inside(m_rect, bitmap))
        return 0;
    switch (bitmap.GetBitsPerPixel()) {
    case 32:
        return ctileencoder::CountChanges<uint32_t>(bitmap, m_rect, *m_colorHash);
    case 16:
        return ctileencoder::CountChanges<uint16_t>(bitmap, m_rect, *m_colorHash);
    default:
        return 0;
    }
}

// Weighs changes and colours against the tile's area. A 64 by 64 tile (4096 pixels) with 2 colours
// and 1000 changes gives (200000 + 2000) / 4096 = 49 and is classified by its colour count; with
// 2100 changes it gives 103 and becomes kind 5. From 256 colours on, the return value is the plain
// number of changes up to where counting stopped.
uint32_t CTileEncoder::ChooseTileKind(const CBitmapBuffer& bitmap)
{
    const uint32_t depth = bitmap.GetBitsPerPixel();
    const uint32_t changes = depth == 32 || depth == 16 ? CountColorChanges(bitmap) : 0;
    const int32_t colours = m_colorHash->GetCount();
    uint32_t complexity = changes;
    if (colours >= 256) {
        kind = 5;
    } else {
        const uint32_t area = uint32_t(std::max(m_rect.Width(), 0)) * uint32_t(std::max(m_rect.Height(), 0));
        complexity = area ? (changes * 200 + uint32_t(colours) * 1000) / area : 0;
        kind = complexity <= 100 ? ClassifyColorCount(colours) : 5;
    }
    state = kStateStart;
    return complexity;
}

// Appends the mask to the output, rounded up to whole bytes: 64 by 64 pixels take 512 bytes, 10 by
// 3 take 4. On a refused bitmap the output stays as it was, which is the only sign a caller gets.
void CTileEncoder::BuildMask(const CBitmapBuffer& bitmap, ResizableBuffer& output, uint32_t color) const
{
    const uint32_t depth = bitmap.GetBitsPerPixel();
    if (!ctileencoder::Inside(m_rect, bitmap) || (depth != 32 && depth != 16)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CTileEncoder::BuildMask(): tile (%1%,%2%,%3%,%4%) not in a 16- or 32-bit bitmap") %
                   m_rect.left % m_rect.top % m_rect.right % m_rect.bottom);
        return;
    }
    const uint32_t bytes = uint32_t((uint64_t(m_rect.Width()) * uint64_t(m_rect.Height()) + 7) / 8);
    uint8_t* mask = output.GetWritePointer(bytes);
    std::memset(mask, 0, bytes);
    // The top byte of a 32-bit pixel is left out on both sides, so 0xFF102030 and 0x00102030 count
    // as the same colour. All 16 bits count at the lower depth.
    if (depth == 32)
        ctileencoder::FillMask<uint32_t>(bitmap, m_rect, mask, color & 0xFFFFFF, 0xFFFFFF);
    else
        ctileencoder::FillMask<uint16_t>(bitmap, m_rect, mask, uint16_t(color), 0xFFFF);
    output.Advance(bytes);
}

// Leaves the encoder idle: further JPEG calls return an empty command until state is set to start
// again and region is filled.
void CTileEncoder::EndImage()
{
    state = kStateDone;
    region.SetRectEmpty();
    passIndex = 0;
}

// Makes the command for one pass. The first carries the header, its key and, for a part of the
// tile, the sub-rectangle; later ones carry only scan data. Having neither parameter 17 nor 18 is
// what tells CTileDecoder::PrepareJpegPart that the image continues.
rdhelper::BCommand CTileEncoder::CreateUpdateProgressiveJpeg(const CBitmapBuffer& bitmap)
{
    if (state != kStateStart && state != kStateContinue)
        return rdhelper::BCommand();
    rdhelper::BCommand command(2, 4);
    command.SetParamU8(0, 13);
    command.SetParamU16(25, m_index);
    ResizableBuffer output(ctileencoder::kFirstOutputCapacity);
    const uint32_t scanLimit = kScanLimits[size_t(std::clamp(passIndex, 0, kLastPass))];
    try {
        if (state == kStateStart) {
            // The partner draws only into a non-empty part of its own tile.
            CRect inTile;
            // The intersection equals region only when region lies wholly inside. For a tile
            // (64,0,128,64), a region (60,0,80,64) is cut to (64,0,80,64) and so refused.
            if (!inTile.IntersectRect(region, m_rect) || inTile != region) {
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"CTileEncoder::CreateUpdateProgressiveJpeg(): region (%1%,%2%,%3%,%4%) not in "
                                      L"the tile") %
                           region.left % region.top % region.right % region.bottom);
                EndImage();
                return rdhelper::BCommand();
            }
            compressor.destRect = region;
            compressor.destStride = bitmap.GetStride();
            compressor.destBitsPerPixel = bitmap.GetBitsPerPixel();
            // Left out for a whole tile, as the decoder then takes its own rectangle.
            if (region != m_rect)
                command.SetParamU32(33, EncodeSubRect(region));
            compressor.StartWriteProgressive(bitmap, output, scanLimit);
            int32_t headerLength = 0;
            // No size is passed, as the call is made for the header length. With no output the
            // length stays 0 and the check below refuses it.
            if (output.GetLength())
                PatchJpegFrameHeader(output.GetData(), int32_t(output.GetLength()), nullptr, &headerLength);
            if (headerLength <= 0 || uint32_t(headerLength) > output.GetLength()) {
                RD_LOG(rdhelper::LogLevel::Error,
                       L"CTileEncoder::CreateUpdateProgressiveJpeg(): StartWriteProgressive failed!");
                return rdhelper::BCommand();
            }
            const uint32_t h = uint32_t(headerLength);
            // The key covers exactly the bytes sent as parameter 17. If the output is 5000 bytes
            // with a header of 600, parameter 17 takes the first 600 and parameter 29 the other
            // 4400.
            command.SetParamU32(18, JpegHeaderCache::ComputeKey(output.GetData(), h));
            command.SetParam(17, output.GetData(), int32_t(h));
            if (output.GetLength() > h)
                command.SetParam(29, output.GetData() + h, int32_t(output.GetLength() - h));
        } else {
            compressor.WriteNextProgressive(bitmap, output, scanLimit);
            if (output.GetLength())
                command.SetParam(29, output.GetData(), int32_t(output.GetLength()));
        }
    } catch (const CJpegException& e) {
        rdhelper::LogException(L"CTileEncoder::CreateUpdateProgressiveJpeg()", e);
        EndImage();
        return rdhelper::BCommand();
    }
    // The pass moves on only after its command is complete; after pass kLastPass the image is
    // over.
    if (passIndex < kLastPass) {
        state = kStateContinue;
        ++passIndex;
    } else {
        EndImage();
    }
    return command;
}

std::shared_ptr<CTileEncoder> CreateTileEncoder(const CRect& rectangle, unsigned short index)
{
    // Hands in no colour table, unlike the constructor that shares one between tiles.
    return std::make_shared<CTileEncoder>(rectangle, index);
}

} // namespace rdshared
