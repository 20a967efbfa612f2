/*
 * Turns the partner's Windows-style cursor bitmaps into one top-down ARGB image. CheckedSize is
 * the gate: it compares the headers and yields the image size, and MakeCursorImage starts with it
 * before it allocates or reads pixels. The headers do not prove that enough bits arrived, so rows
 * are fetched through RowAt, which checks the received length. HasAlphaPixels supplies the choice
 * between copying colour rows with their alpha and combining them with the mask.
 */
#include "gui/remote/RemoteCursorBitmap.h"

#include <cstdlib>
#include <cstring>

namespace rdgui {

namespace {

// Assembles the bytes lowest first, so the result depends neither on the host's byte order nor on
// the pointer's alignment.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void WriteU32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

constexpr uint32_t kOpaqueBlack = 0xFF000000;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;
constexpr uint32_t kAlphaMask = 0xFF000000;

// The leftmost pixel is the highest bit of its byte: pixel 10 lies in byte 1, shifted down by 5.
bool Bit(const uint8_t* row, uint32_t i) { return (row[i / 8] >> (7 - i % 8)) & 1; }

// The stored row's bytes, or null when they reach beyond the received bits.
const uint8_t* RowAt(const rdhelper::ByteArrayTuple& bits, uint64_t offset, uint64_t length)
{
    // Offset and length are 64-bit, so a large stride times a row number cannot wrap round to a
    // small offset that would pass.
    if (offset + length > bits.length)
        return nullptr;
    return bits.data.get() + offset;
}

} // namespace

// The caller must supply a complete header, as nothing here checks a length; PaddedHeader ensures
// that for received ones.
CursorBitmapHeader CursorBitmapHeader::Read(const uint8_t* bytes)
{
    CursorBitmapHeader header;
    header.width = int32_t(ReadU32(bytes + kOffsetWidth));
    header.height = int32_t(ReadU32(bytes + kOffsetHeight));
    header.bitCount = uint16_t(bytes[kOffsetBitCount] | bytes[kOffsetBitCount + 1] << 8);
    header.sizeImage = ReadU32(bytes + kOffsetSizeImage);
    return header;
}

void CursorBitmapHeader::Write(uint8_t* bytes, int32_t width, int32_t height, uint16_t bitCount, uint32_t sizeImage)
{
    // Fields that are not written below stay zero, which in a Windows bitmap header means
    // uncompressed and no palette count.
    std::memset(bytes, 0, kSize);
    WriteU32(bytes, kSize);
    WriteU32(bytes + kOffsetWidth, uint32_t(width));
    WriteU32(bytes + kOffsetHeight, uint32_t(height));
    bytes[kOffsetPlanes] = 1;
    bytes[kOffsetBitCount] = uint8_t(bitCount);
    bytes[kOffsetBitCount + 1] = uint8_t(bitCount >> 8);
    WriteU32(bytes + kOffsetSizeImage, sizeImage);
}

// The sign of the height gives the row order and not the size. It is widened first, because
// INT32_MIN has no positive int32 counterpart.
uint32_t CursorBitmapHeader::Rows() const { return uint32_t(std::llabs(int64_t(height))); }

// A stated image size is divided by the rows; otherwise rows are padded to 32 bits. At 1 bit a
// width of 33 gives (33 + 31) / 32 * 4 = 8 bytes. Zero rows return early to avoid the division by
// zero.
uint32_t CursorBitmapHeader::Stride() const
{
    const uint32_t rows = Rows();
    if (rows == 0)
        return 0;
    if (sizeImage != 0)
        return sizeImage / rows;
    const uint64_t bits = uint64_t(std::llabs(int64_t(width))) * bitCount;
    return uint32_t(std::min<uint64_t>((bits + 31) / 32 * 4, UINT32_MAX));
}

std::optional<std::array<uint32_t, 2>> CursorBitmaps::CheckedSize() const
{
    if (!maskHeader)
        return std::nullopt;
    const CursorBitmapHeader mask = CursorBitmapHeader::Read(maskHeader->data());
    if (mask.width <= 0 || mask.height == 0)
        return std::nullopt;
    const uint32_t width = uint32_t(mask.width);
    // A monochrome mask stacks two bitmaps of equal size, so a header of 32 by 64 describes a 32
    // by 32 cursor. With a colour bitmap the mask has a single part and its full height counts.
    const uint32_t height = IsColor() ? mask.Rows() : mask.Rows() / 2;
    if (width > kMaxSide || height == 0 || height > kMaxSide)
        return std::nullopt;
    // A row must hold one bit for each pixel, rounded up to whole bytes; a shorter stride would
    // make rows overlap.
    if (mask.Stride() < (width + 7) / 8)
        return std::nullopt;
    if (IsColor()) {
        if (!colorHeader)
            return std::nullopt;
        const CursorBitmapHeader color = CursorBitmapHeader::Read(colorHeader->data());
        // Colour rows are read as 32-bit pixels.
        if (color.bitCount != 32 || color.width != mask.width || color.Rows() != height ||
            color.Stride() < uint64_t(width) * 4)
            return std::nullopt;
    }
    return std::array<uint32_t, 2>{width, height};
}

// Many colour cursors leave the fourth byte of their pixels at zero and rely on the mask. One
// nonzero byte is enough to treat the whole bitmap as having alpha.
bool CursorBitmaps::HasAlphaPixels() const
{
    if (!IsColor() || !colorHeader || CursorBitmapHeader::Read(colorHeader->data()).bitCount != 32)
        return false;
    const uint8_t* bits = colorBits.data.get();
    for (uint32_t i = 0; i + 4 <= colorBits.length; i += 4) {
        if (bits[i + 3] != 0)
            return true;
    }
    return false;
}

std::optional<RemoteCursorImage> MakeCursorImage(const CursorBitmaps& bitmaps)
{
    const auto size = bitmaps.CheckedSize();
    if (!size)
        return std::nullopt;
    const auto [width, height] = *size;
    const CursorBitmapHeader mask = CursorBitmapHeader::Read(bitmaps.maskHeader->data());
    const bool color = bitmaps.IsColor();
    const CursorBitmapHeader colorHeader =
        color ? CursorBitmapHeader::Read(bitmaps.colorHeader->data()) : CursorBitmapHeader{};
    // Positive heights store the bottom row first.
    const bool bottomUp = mask.height > 0;

    RemoteCursorImage image;
    image.width = width;
    image.height = height;
    // The image starts fully transparent, so a row whose bits did not arrive simply stays
    // invisible.
    image.argb.assign(size_t(width) * height, 0);
    const uint64_t maskStride = mask.Stride();
    // In a monochrome mask the XOR rows are stored first and the AND rows fill the second half: 32
    // by 32 pixels take 256 bytes, with the AND part from byte 128. A colour cursor's mask is all
    // AND part.
    const uint64_t andOffset = color ? 0 : bitmaps.maskBits.length / 2;
    for (uint32_t r = 0; r < height; ++r) {
        // Stored row 0 of a bottom-up bitmap of 32 rows goes to image row 31.
        uint32_t* out = image.argb.data() + size_t(bottomUp ? height - 1 - r : r) * width;
        if (bitmaps.usesAlpha) {
            // With real alpha the mask is not consulted; the pixels are taken over as they are.
            if (const uint8_t* row = RowAt(bitmaps.colorBits, uint64_t(r) * width * 4, uint64_t(width) * 4))
                std::memcpy(out, row, size_t(width) * 4);
            continue;
        }
        const uint8_t* andRow = RowAt(bitmaps.maskBits, andOffset + r * maskStride, (width + 7) / 8);
        const uint8_t* xorRow = color ? RowAt(bitmaps.colorBits, r * uint64_t(colorHeader.Stride()), uint64_t(width) * 4)
                                      : RowAt(bitmaps.maskBits, r * maskStride, (width + 7) / 8);
        if (!andRow || !xorRow)
            continue;
        for (uint32_t i = 0; i < width; ++i) {
            const bool andBit = Bit(andRow, i);
            if (color) {
                const uint32_t pixel = ReadU32(xorRow + size_t(i) * 4);
                // A clear AND bit shows the pixel opaque, a set one with a zero pixel is
                // transparent. The rest would invert the screen, which ARGB cannot express, so the
                // complement is drawn: 0x00FFFFFF becomes opaque black, 0xFF000000.
                out[i] = !andBit ? pixel | kAlphaMask : pixel == 0 ? 0 : ~pixel;
            } else {
                const bool xorBit = Bit(xorRow, i);
                // AND and XOR bits 0,0 give black, 0,1 white and 1,0 transparent. The pair 1,1
                // means inverting the screen and is drawn black, so that a text cursor made of
                // such pixels stays visible on a light background.
                out[i] = !andBit ? (xorBit ? kOpaqueWhite : kOpaqueBlack) : (xorBit ? kOpaqueBlack : 0);
            }
        }
    }
    return image;
}

} // namespace rdgui
