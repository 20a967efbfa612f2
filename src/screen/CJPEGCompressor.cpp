#include "screen/CJPEGCompressor.h"

#include "core/Logging.h"

#include <algorithm>
#include <cstring>

#ifndef JCS_EXTENSIONS
#error "the JPEG library must take 32-bit pixels with a padding byte (JCS_EXT_BGRX)"
#endif

namespace rdshared {

namespace cjpegcompressor {
namespace {

// libjpeg's global state of a compression object that is not in use; its public header lacks it.
constexpr int kCompressStart = 100;
// Rows handed to the library per call.
constexpr uint32_t kRowBatch = 16;

uint32_t ReadBigEndian16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// Where each scan of a JPEG stream that the library has just written ends (the offset of the
// marker after its entropy-coded data). The stream is ours, so a surprise is the library's fault.
void FindScanEnds(const uint8_t* data, uint32_t length, std::vector<uint32_t>& ends)
{
    ends.clear();
    if (length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        throw CJpegException("JPEG stream without start of image");
    uint32_t pos = 2;
    for (;;) {
        if (pos + 2 > length || data[pos] != 0xFF)
            throw CJpegException("JPEG stream ends without end of image");
        const uint8_t marker = data[pos + 1];
        if (marker == 0xD9)
            return;
        if (pos + 4 > length)
            throw CJpegException("JPEG stream ends inside a marker");
        pos += 2 + ReadBigEndian16(data + pos + 2);
        if (marker != 0xDA)
            continue;
        // Entropy-coded data runs to the first 0xFF that is neither stuffed (0x00) nor a restart.
        for (;;) {
            const void* ff = pos < length ? std::memchr(data + pos, 0xFF, length - pos) : nullptr;
            if (!ff)
                throw CJpegException("JPEG scan without an end");
            pos = uint32_t(static_cast<const uint8_t*>(ff) - data);
            if (pos + 1 >= length)
                throw CJpegException("JPEG scan without an end");
            const uint8_t next = data[pos + 1];
            if (next != 0x00 && (next < 0xD0 || next > 0xD7))
                break;
            pos += 2;
        }
        ends.push_back(pos);
    }
}

// Output's first `length` bytes stay; the rest no longer counts as written.
void Truncate(ResizableBuffer& output, uint32_t length)
{
    output.Clear();
    output.Advance(length);
}

} // namespace
} // namespace cjpegcompressor

CJPEGCompressor::CJPEGCompressor(bool rgb) : CJPEGBase(rgb)
{
    cinfo.err = &errorManager;
    jpeg_create_compress(&cinfo);
    cinfo.client_data = this;
    dest.init_destination = InitDestination;
    dest.empty_output_buffer = EmptyOutputBuffer;
    dest.term_destination = TermDestination;
    cinfo.dest = &dest;
}

CJPEGCompressor::~CJPEGCompressor()
{
    jpeg_destroy_compress(&cinfo);
}

int CJPEGCompressor::LibraryQuality(int32_t ours)
{
    return 100 - (7000 - ours * 70) / 80;
}

void CJPEGCompressor::InitDestination(j_compress_ptr cinfo)
{
    auto* self = static_cast<CJPEGCompressor*>(cinfo->client_data);
    ResizableBuffer& output = *self->m_output;
    // The library stores a byte before it looks at the room left, so the window is never empty.
    if (output.GetCapacity() == output.GetLength())
        output.Reserve(std::max<uint32_t>(output.GetCapacity(), 4096) * 2, 0);
    self->m_writeStart = output.GetWritePointer(0);
    self->dest.next_output_byte = self->m_writeStart;
    self->dest.free_in_buffer = output.GetCapacity() - output.GetLength();
}

boolean CJPEGCompressor::EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* self = static_cast<CJPEGCompressor*>(cinfo->client_data);
    ResizableBuffer& output = *self->m_output;
    const uint32_t capacity = output.GetCapacity();
    if (capacity > 0x7FFFFFFFu)
        throw CJpegException("JPEG output too large");
    output.Advance(capacity - output.GetLength());
    output.Reserve(2 * capacity, 0);
    InitDestination(cinfo);
    return TRUE;
}

void CJPEGCompressor::TermDestination(j_compress_ptr cinfo)
{
    auto* self = static_cast<CJPEGCompressor*>(cinfo->client_data);
    self->m_output->Advance(uint32_t(self->dest.next_output_byte - self->m_writeStart));
    self->m_writeStart = self->dest.next_output_byte;
}

void CJPEGCompressor::Compress(const uint8_t* pixels, bool progressive)
{
    if (cinfo.global_state != cjpegcompressor::kCompressStart)
        jpeg_abort_compress(&cinfo);
    if (destRect.IsRectEmpty())
        throw CJpegException("empty JPEG image rectangle");
    if (!pixels)
        throw CJpegException("JPEG source has no pixels");
    cinfo.image_width = JDIMENSION(destRect.Width());
    cinfo.image_height = JDIMENSION(destRect.Height());
    switch (destBitsPerPixel) {
    case 32:
        // The library reads B, G, R, x (or R, G, B, x) rows in place: no converted copy of the tile.
        cinfo.input_components = 4;
        cinfo.in_color_space = rgbOrder ? JCS_EXT_RGBX : JCS_EXT_BGRX;
        break;
    case 16:
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        break;
    case 4:
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        break;
    default:
        throw CJpegException("JPEG source of " + std::to_string(destBitsPerPixel) + " bits per pixel");
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, LibraryQuality(quality), FALSE);
    if (cinfo.num_components == 3) {
        static constexpr int kFactors[5][2] = {{0, 0}, {2, 2}, {2, 1}, {1, 1}, {4, 1}};
        if (samplingType >= 1 && samplingType <= 4) {
            cinfo.comp_info[0].h_samp_factor = kFactors[samplingType][0];
            cinfo.comp_info[0].v_samp_factor = kFactors[samplingType][1];
            for (int c = 1; c < 3; ++c)
                cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    FeedRows(pixels);
    jpeg_finish_compress(&cinfo);
}

void CJPEGCompressor::FeedRows(const uint8_t* pixels)
{
    const uint32_t width = cinfo.image_width;
    const uint32_t height = cinfo.image_height;
    const uint8_t* first = pixels + size_t(destRect.top) * destStride;
    JSAMPROW rows[cjpegcompressor::kRowBatch];
    if (destBitsPerPixel == 32) {
        first += size_t(destRect.left) * 4;
        for (uint32_t y = 0; y < height;) {
            const uint32_t n = std::min(cjpegcompressor::kRowBatch, height - y);
            for (uint32_t i = 0; i < n; ++i)
                rows[i] = const_cast<uint8_t*>(first + size_t(y + i) * destStride);
            y += jpeg_write_scanlines(&cinfo, rows, n);
        }
        return;
    }
    m_row.resize(size_t(width) * uint32_t(cinfo.input_components));
    rows[0] = m_row.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* source = first + size_t(y) * destStride;
        uint8_t* out = m_row.data();
        if (destBitsPerPixel == 16) {
            source += size_t(destRect.left) * 2;
            for (uint32_t x = 0; x < width; ++x, out += 3) {
                const uint32_t v = uint32_t(source[2 * x]) | uint32_t(source[2 * x + 1]) << 8;
                out[0] = uint8_t((v >> 7) & 0xF8);
                out[1] = uint8_t((v >> 2) & 0xF8);
                out[2] = uint8_t((v << 3) & 0xF8);
            }
        } else {
            // Two gray samples a byte, the even column in the high nibble.
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t column = uint32_t(destRect.left) + x;
                const uint8_t byte = source[column / 2];
                out[x] = column % 2 ? uint8_t((byte << 4) & 0xF0) : uint8_t(byte & 0xF0);
            }
        }
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
}

void CJPEGCompressor::Write(uint32_t stride, const CRect& rect, uint32_t bitsPerPixel, const uint8_t* pixels,
                            int32_t q, ResizableBuffer& output, bool progressive)
{
    destStride = stride;
    destRect = rect;
    destBitsPerPixel = bitsPerPixel;
    quality = q;
    m_output = &output;
    m_tail.clear();
    m_scansWritten = 0;
    try {
        Compress(pixels, progressive);
    } catch (const CJpegException& e) {
        rdhelper::LogException(L"CJPEGCompressor::Write()", e);
        output.Clear();
    }
}

void CJPEGCompressor::Write(const CBitmapBuffer& bitmap, const CRect& rect, int32_t q, ResizableBuffer& output)
{
    const bool inside = rect.left >= 0 && rect.top >= 0 && rect.right <= int64_t(bitmap.GetWidth()) &&
                        rect.bottom <= int64_t(bitmap.GetHeight());
    if (!inside) {
        rdhelper::LogException(L"CJPEGCompressor::Write()", CJpegException("JPEG rectangle outside the bitmap"));
        output.Clear();
        return;
    }
    Write(bitmap.GetStride(), rect, bitmap.GetBitsPerPixel(), bitmap.GetData(), q, output, true);
}

void CJPEGCompressor::StartWriteProgressive(const CBitmapBuffer& bitmap, ResizableBuffer& output, uint32_t scanLimit)
{
    m_tail.clear();
    m_scansWritten = 0;
    m_totalScans = 0;
    if (destRect.left < 0 || destRect.top < 0 || destRect.right > int64_t(bitmap.GetWidth()) ||
        destRect.bottom > int64_t(bitmap.GetHeight()))
        throw CJpegException("JPEG rectangle outside the bitmap");
    destStride = bitmap.GetStride();
    destBitsPerPixel = bitmap.GetBitsPerPixel();
    m_output = &output;
    const uint32_t base = output.GetLength();
    try {
        Compress(bitmap.GetData(), true);
        cjpegcompressor::FindScanEnds(output.GetData() + base, output.GetLength() - base, m_scanEnds);
        if (m_scanEnds.empty() || m_scanEnds.size() != size_t(cinfo.num_scans))
            throw CJpegException("JPEG scans differ from the progression script");
    } catch (...) {
        cjpegcompressor::Truncate(output, base);
        throw;
    }
    m_totalScans = uint8_t(m_scanEnds.size());
    const uint32_t limit = std::clamp<uint32_t>(scanLimit, 1, m_totalScans);
    if (limit == m_totalScans)
        return;
    const uint32_t cut = m_scanEnds[limit - 1];
    const uint8_t* image = output.GetData() + base;
    m_tail.assign(image + cut, image + (output.GetLength() - base));
    m_tailStart = m_sentEnd = cut;
    m_scansWritten = uint8_t(limit);
    cjpegcompressor::Truncate(output, base + cut);
}

void CJPEGCompressor::WriteNextProgressive(const CBitmapBuffer&, ResizableBuffer& output, uint32_t scanLimit)
{
    if (m_tail.empty())
        throw CJpegException("no progressive JPEG image under way");
    const uint32_t limit = std::min<uint32_t>(scanLimit, m_totalScans);
    if (limit <= m_scansWritten)
        return;
    const uint32_t end = limit == m_totalScans ? m_tailStart + uint32_t(m_tail.size()) : m_scanEnds[limit - 1];
    const uint32_t n = end - m_sentEnd;
    std::memcpy(output.GetWritePointer(n), m_tail.data() + (m_sentEnd - m_tailStart), n);
    output.Advance(n);
    m_sentEnd = end;
    m_scansWritten = uint8_t(limit);
    if (limit == m_totalScans) {
        m_tail.clear();
        m_scansWritten = 0;
    }
}

} // namespace rdshared
