/*
 * Draws a tile's pixels straight into a 32-bit bitmap, from one colour, from a bit mask with two
 * colours, or from parts of a progressive JPEG. A JPEG command passes through three steps:
 * PrepareJpegPart reads its parameters and settles the area and header, DecodeJpegPart feeds the
 * decompressor, and FinishJpegPart logs what the decoding left in the JpegPart. The decompressor
 * and m_jpegArea outlive a command, so the parts of an image must come in order and to the same
 * tile object.
 */
#include "screen/CTileDecoder.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "screen/PatchJpegFrameHeader.h"

#include <boost/format.hpp>

#include <cstring>

namespace rdshared {

namespace {

// Widens y, the stride product and x to size_t before multiplying, so that large bitmaps do not
// overflow 32 bits. The position itself is not checked: callers run Drawable first.
uint32_t* Row(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    return reinterpret_cast<uint32_t*>(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4);
}

} // namespace

CTileDecoder::CTileDecoder(const CRect& rectangle, unsigned short index, std::shared_ptr<JpegHeaderCache> headerCache)
    : CTile(rectangle, index, nullptr), m_jpegArea(rectangle), m_headerCache(std::move(headerCache))
{
}

// Right and bottom are exclusive, so a tile may end exactly at the bitmap's width or height. The
// signed checks come first: with left >= 0 and left <= right, the casts to unsigned cannot turn a
// negative edge into a huge one. An empty rectangle passes, and the fill loops then draw nothing.
bool CTileDecoder::Drawable(const CBitmapBuffer* bitmap, const wchar_t* what) const
{
    if (bitmap && bitmap->GetData() && bitmap->GetBitsPerPixel() == 32 && m_rect.left >= 0 && m_rect.top >= 0 &&
        m_rect.left <= m_rect.right && m_rect.top <= m_rect.bottom &&
        uint32_t(m_rect.right) <= bitmap->GetWidth() && uint32_t(m_rect.bottom) <= bitmap->GetHeight())
        return true;
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"%1%: tile (%2%,%3%,%4%,%5%) not inside the bitmap") % what %
                                          m_rect.left % m_rect.top % m_rect.right % m_rect.bottom);
    return false;
}

void CTileDecoder::FillSolid(const std::shared_ptr<CBitmapBuffer>& bitmap, uint32_t color)
{
    if (!Drawable(bitmap.get(), L"CTileDecoder::FillSolid"))
        return;
    for (int32_t y = m_rect.top; y < m_rect.bottom; ++y) {
        uint32_t* row = Row(*bitmap, m_rect.left, y);
        std::fill(row, row + (m_rect.right - m_rect.left), color);
    }
}

void CTileDecoder::FillTwoColors(const std::shared_ptr<CBitmapBuffer>& bitmap, const uint8_t* mask,
                                 uint32_t maskLength, uint32_t color1, uint32_t color2)
{
    if (!Drawable(bitmap.get(), L"CTileDecoder::FillTwoColors") || !mask)
        return;
    // The bit position runs on from row to row without padding. With a width of 10, row 1 starts
    // at bit 10, in the middle of byte 1, so its pixels go one by one; row 3 starts at bit 30 and
    // reaches a whole byte at x = 2.
    uint64_t bit = 0;
    const uint64_t bits = uint64_t(maskLength) * 8;
    const int32_t width = m_rect.right - m_rect.left;
    for (int32_t y = m_rect.top; y < m_rect.bottom; ++y) {
        uint32_t* row = Row(*bitmap, m_rect.left, y);
        for (int32_t x = 0; x < width;) {
            if (bit >= bits)
                return;
            // A whole byte of the mask that the row holds: its eight pixels at once.
            if (bit % 8 == 0 && x + 8 <= width) {
                // No second check of the length is needed: bits is a multiple of 8, so a byte that
                // has begun is there in full. A byte of 0x05 gives pixels 0 and 2 color1 and the
                // other six color2.
                const uint8_t byte = mask[bit / 8];
                for (int32_t k = 0; k < 8; ++k)
                    row[x + k] = (byte >> k) & 1 ? color1 : color2;
                x += 8;
                bit += 8;
                continue;
            }
            row[x] = (mask[bit / 8] >> (bit % 8)) & 1 ? color1 : color2;
            ++x;
            ++bit;
        }
    }
}

void CTileDecoder::ProcessProgressiveJpeg(const rdhelper::BCommand& command,
                                          const std::shared_ptr<CBitmapBuffer>& bitmap, rdhelper::LogRepeatLimiter* log)
{
    JpegPart part;
    if (!PrepareJpegPart(command, bitmap, log, part))
        return;
    DecodeJpegPart(part);
    FinishJpegPart(part, log);
}

namespace {

// Without a limiter each failure is logged. The log level is tested first, so a failure that would
// not be written does not reach the limiter.
void LogJpegFailure(const std::string& failure, rdhelper::LogRepeatLimiter* log)
{
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error &&
        (!log || log->Admit(L"CTileDecoder::ProcessProgressiveJpeg()", rdhelper::LogLevel::Error)))
        rdhelper::LogException(L"CTileDecoder::ProcessProgressiveJpeg()", CJpegException(failure));
}

} // namespace

// A header or a non-zero header CRC starts a new image; a command with neither continues the one
// under way. When this returns true the decompressor exists, which DecodeJpegPart relies on.
bool CTileDecoder::PrepareJpegPart(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                                   rdhelper::LogRepeatLimiter* log, JpegPart& part)
{
    const rdhelper::ByteArrayTuple header = command.GetParam(17);
    const uint32_t headerCrc = command.GetParamU32(18).value;
    if (!bitmap)
        return false;
    part.bitmap = bitmap;
    try {
        if (headerCrc != 0 || !header.empty()) {
            const auto subRect = command.GetParamU32(33);
            const CRect area = subRect.length ? DecodeSubRect(subRect.value) : m_rect;
            // The partner's code may point outside the tile or turn the rectangle inside out.
            if (area.left < m_rect.left || area.top < m_rect.top || area.right > m_rect.right ||
                area.bottom > m_rect.bottom || area.left >= area.right || area.top >= area.bottom) {
                RD_LOG_LIMITED_IF(
                    log, L"CTileDecoder::ProcessProgressiveJpeg(): sub-rectangle outside the tile",
                    rdhelper::LogLevel::Error,
                    boost::wformat(L"CTileDecoder::ProcessProgressiveJpeg(): sub-rectangle %1$08x outside the tile") %
                        subRect.value);
                return false;
            }
            // Must be set before PrepareJpegHeader, which takes the image size from m_jpegArea.
            m_jpegArea = area;
            part.header = PrepareJpegHeader(header, headerCrc, log);
            // With neither a header nor a decompressor there is no image to start and none to end.
            // An existing decompressor goes on even with an empty header, so that ReadHeader can
            // end its image.
            if (!m_jpegDecompressor) {
                if (part.header.empty())
                    return false;
                m_jpegDecompressor = std::make_unique<CJPEGDecompressor>(false);
                m_jpegDecompressor->destBitsPerPixel = 32;
            }
            m_jpegDecompressor->destStride = bitmap->GetStride();
            m_jpegDecompressor->destRect = area;
            part.readHeader = true;
            // Without a header the earlier image is ended and no new one starts.
            part.readMore = !part.header.empty();
        } else {
            // Without a decompressor no image was ever started.
            part.readMore = m_jpegDecompressor != nullptr;
        }
    } catch (const CJpegException& e) {
        LogJpegFailure(e.what(), log);
        return false;
    }
    if (part.readMore)
        part.data = command.GetParam(29);
    return part.readHeader || part.readMore;
}

void CTileDecoder::DecodeJpegPart(JpegPart& part)
{
    // While decoding, messages collect in the part instead of going to the log, so the part must
    // stay alive during the call. The pointer is taken back below on the failure path too, as the
    // catch falls through to it.
    m_jpegDecompressor->heldMessages = &part.messages;
    try {
        // The header comes before the data of the same command; if it is refused, the exception
        // also skips ReadMore.
        if (part.readHeader)
            m_jpegDecompressor->ReadHeader(*part.bitmap, part.header.length, part.header.data.get());
        if (part.readMore)
            m_jpegDecompressor->ReadMore(part.bitmap, part.data.length, part.data.data.get());
    } catch (const CJpegException& e) {
        part.failed = true;
        part.failure = e.what();
    }
    m_jpegDecompressor->heldMessages = nullptr;
}

void CTileDecoder::FinishJpegPart(const JpegPart& part, rdhelper::LogRepeatLimiter* log)
{
    for (const std::string& message : part.messages)
        CJPEGDecompressor::LogMessage(message, log);
    if (part.failed)
        LogJpegFailure(part.failure, log);
}

// A sent header wins over the CRC, which is then not looked at. Without a header cache a sent
// header still works, but a CRC alone gives an empty result.
rdhelper::ByteArrayTuple CTileDecoder::PrepareJpegHeader(const rdhelper::ByteArrayTuple& header, uint32_t headerCrc,
                                                         rdhelper::LogRepeatLimiter* log)
{
    rdhelper::ByteArrayTuple source = header;
    if (!header.empty()) {
        if (m_headerCache)
            m_headerCache->Put(header.data.get(), header.length);
    } else if (m_headerCache) {
        source = m_headerCache->Get(headerCrc, log);
    }
    if (source.empty() || !source.data)
        return {};
    // The patch writes in place, so it works on a copy: the source bytes belong to the command or
    // come from the cache, where the header must keep its own size for other tiles. A
    // sub-rectangle of 16 by 32 in a 64 by 64 tile patches the copy to 16 by 32.
    rdhelper::ByteArrayTuple copy = rdhelper::ByteArrayTuple::Allocate(source.length);
    std::memcpy(copy.data.get(), source.data.get(), source.length);
    const CRect& area = m_jpegArea;
    const CSize size(area.right - area.left, area.bottom - area.top);
    PatchJpegFrameHeader(copy.data.get(), int32_t(copy.length), &size, nullptr);
    return copy;
}

std::shared_ptr<CTileDecoder> CreateTileDecoder(const CRect& rectangle, unsigned short index,
                                                const std::shared_ptr<JpegHeaderCache>& headerCache)
{
    return std::make_shared<CTileDecoder>(rectangle, index, headerCache);
}

} // namespace rdshared
