/*
 * Describes a picture by plane pointers, strides and sizes, over memory that is either borrowed or
 * held in m_buffer. The constructors and InitByBuffer only wrap what they are given, so that
 * memory has to outlive the frame. ConvertFrom makes the frame a destination: when the source
 * format changes, SelectConverter drops the old buffer, allocates a new surface if needed and
 * keeps the converter for the pictures that follow. Crop cuts the middle out of a picture, in
 * place where the frame holds the memory. A negative stride means that m_data points at the last
 * row in memory.
 */
#include "media/video/CVideoFrame.h"

#include "core/Logging.h"
#include "media/video/VideoConverters.h"
#include "media/video/VideoJpegDecoder.h"

#include <boost/format.hpp>

#include <cstring>

namespace rdmultimedia {

namespace {

// A range test, so it depends on the numeric order of the RDC_RGB constants.
bool IsRgb(uint32_t format) { return format >= RDC_RGB_16 && format <= RDC_RGB_32; }
bool IsPlanar(uint32_t format) { return format == RDC_YV12 || format == RDC_IYUV; }
bool IsPacked(uint32_t format) { return format == RDC_YUY2 || format == RDC_UYVY; }

// The bit count a layout really has: a wrap sized by a caller's own count could make the
// converters read past its buffer.
uint32_t BitsOf(uint32_t format, uint32_t given)
{
    switch (format) {
    case RDC_RGB_16: return 16;
    case RDC_RGB_24: return 24;
    case RDC_RGB_32: return 32;
    case RDC_YUY2:
    case RDC_UYVY: return 16;
    case RDC_YV12:
    case RDC_IYUV:
    case RDC_MJPG: return 12;
    default: return given;
    }
}

} // namespace

// Makes an empty destination: the format and scale are a wish, and the pixels come with the first
// ConvertFrom that allocates.
CVideoFrame::CVideoFrame(uint32_t pixelFormat, uint32_t scale) : m_converter(VideoConverters::NoConversion)
{
    m_format.pixelFormat = pixelFormat;
    m_format.scale = scale;
}

CVideoFrame::CVideoFrame(const uint8_t* data, uint32_t size, bool keyFrame)
    : m_converter(VideoConverters::NoConversion), m_kind(KindEncoded), m_data(const_cast<uint8_t*>(data)),
      m_size(size), m_keyFrame(keyFrame)
{
}

CVideoFrame::CVideoFrame(const VideoFormat& format, const uint8_t* data, uint32_t count, bool bottomUp)
    : m_converter(VideoConverters::NoConversion)
{
    InitByBuffer(format, data, count, bottomUp);
}

CVideoFrame::CVideoFrame(const VideoFormat& format, const uint8_t* y, uint32_t ySize, int32_t yStride,
                         const uint8_t* u, const uint8_t* v, uint32_t chromaSize, int32_t chromaStride, bool keyFrame)
    : m_converter(VideoConverters::NoConversion), m_kind(KindPlanes)
{
    // Unlike InitByBuffer this does not throw: the frame stays without planes, which readers
    // notice by the null data pointer.
    if (format.pixelFormat != RDC_YV12) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"VideoFrame: unsupported format %1%") % PixelFormatName(format.pixelFormat));
        return;
    }
    m_format = format;
    m_data = const_cast<uint8_t*>(y);
    m_size = ySize;
    m_stride = yStride;
    m_u = const_cast<uint8_t*>(u);
    m_v = const_cast<uint8_t*>(v);
    m_chromaSize = chromaSize;
    m_chromaStride = chromaStride;
    m_keyFrame = keyFrame;
}

CVideoFrame::~CVideoFrame() = default;

void CVideoFrame::ClearPlanes()
{
    // Only the view is dropped. m_buffer keeps its memory, and OwnsData is false until m_data
    // points into it again.
    m_data = m_u = m_v = nullptr;
    m_size = m_chromaSize = 0;
    m_stride = m_chromaStride = 0;
}

void CVideoFrame::InitByBuffer(const VideoFormat& format, const uint8_t* data, uint32_t count, bool bottomUp)
{
    m_format = format;
    m_kind = KindBuffer;
    ClearPlanes();
    // No data is no error: the frame then has a format but no pixels.
    if (!data || count == 0)
        return;
    const uint32_t pixelFormat = format.pixelFormat;
    if (pixelFormat < RDC_RGB_16 || pixelFormat > RDC_MJPG) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"VideoFrame: unsupported format %1%") % PixelFormatName(pixelFormat));
        throw CVideoFormatException("unsupported format");
    }
    m_format.bitsPerPixel = BitsOf(pixelFormat, format.bitsPerPixel);
    uint8_t* bytes = const_cast<uint8_t*>(data);
    // In 32 bits a size of 65536 x 65536 would come out as 0 and could match a tiny buffer.
    const uint64_t area = uint64_t(format.width) * format.height;
    uint64_t expected = count;
    if (IsPlanar(pixelFormat)) {
        // A quarter of the area, rounded down, for each chroma plane: 640 x 480 needs 307,200 + 2
        // * 76,800 = 460,800 bytes.
        expected = area + 2 * (area / 4);
        if (expected == count) {
            const uint32_t s = uint32_t(area);
            m_data = bytes;
            m_stride = int32_t(format.width);
            m_size = s;
            m_chromaSize = s / 4;
            m_chromaStride = int32_t(format.width / 2);
            uint8_t* first = bytes + s;
            uint8_t* second = bytes + s + s / 4;
            // YV12 stores V before U, IYUV the other way round. At 640 x 480 the two planes start
            // at 307,200 and 384,000.
            m_v = pixelFormat == RDC_YV12 ? first : second;
            m_u = pixelFormat == RDC_YV12 ? second : first;
        }
    } else if (pixelFormat == RDC_MJPG) {
        // Compressed data has no size to check against and no rows, so expected stays at count and
        // the stride at 0.
        m_data = bytes;
        m_size = count;
    } else {
        // Rows must be packed without padding: at 24 bits and width 641 a row is 1923 bytes, and a
        // buffer with rows rounded up to 1924 is refused.
        const uint64_t rowBytes = uint64_t(m_format.bitsPerPixel / 8) * format.width;
        expected = rowBytes * format.height;
        if (expected == count) {
            m_size = count;
            if (IsRgb(pixelFormat) && bottomUp && format.height > 0) {
                // Starts at the last row in memory, the top of the picture, and walks back. For
                // 640 x 480 at 24 bits that is offset 479 * 1920 = 919,680 with stride -1920.
                m_data = bytes + (format.height - 1) * rowBytes;
                m_stride = -int32_t(rowBytes);
            } else {
                m_data = bytes;
                m_stride = int32_t(rowBytes);
            }
        }
    }
    if (expected != count) {
        // No plane was set on the way here, so whoever catches the exception has a frame without
        // pixels, with the bit count it asked for.
        m_format.bitsPerPixel = format.bitsPerPixel;
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CVideoFrame::InitByBuffer invalid format (%1%, %2%)") % count % expected);
        throw CVideoFormatException("buffer mismatch");
    }
}

bool CVideoFrame::OwnsData() const
{
    // Tested as a range because m_data of a bottom-up picture points at the last row, not at the
    // start of the buffer.
    return m_buffer && m_data >= m_buffer.get() && m_data < m_buffer.get() + m_bufferSize;
}

uint8_t* CVideoFrame::Allocate(uint64_t bytes)
{
    // The memory is zeroed, and at least one byte is taken so that an empty picture still gets a
    // pointer. Anyone sharing the former buffer keeps it alive.
    m_buffer.reset(new uint8_t[bytes ? bytes : 1]());
    m_bufferSize = bytes;
    if (m_allocationsLogged < kLoggedAllocations) {
        ++m_allocationsLogged;
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"VideoFrame: converter allocated %1% bytes for %2% surface") %
                                             bytes % PixelFormatName(m_format.pixelFormat));
    }
    return m_buffer.get();
}

void CVideoFrame::AllocateYv12(const VideoFormat& source)
{
    // Only a scale of 2 has an effect: a 1280 x 960 source then gives 640 x 480, and other values
    // keep the source's size.
    const uint32_t divisor = m_format.scale == 2 ? 2 : 1;
    m_format.bitsPerPixel = 12;
    m_format.planes = 3;
    m_format.width = source.width / divisor;
    m_format.height = source.height / divisor;
    const uint32_t s = m_format.width * m_format.height;
    uint8_t* bytes = Allocate(uint64_t(s) + 2 * (s / 4));
    m_data = bytes;
    m_stride = int32_t(m_format.width);
    m_size = s;
    m_chromaSize = s / 4;
    m_chromaStride = int32_t(m_format.width / 2);
    // A destination named IYUV keeps its own plane order, so that its bytes read as IYUV.
    const bool iyuv = m_format.pixelFormat == RDC_IYUV;
    m_v = bytes + (iyuv ? s + s / 4 : s);
    m_u = bytes + (iyuv ? s : s + s / 4);
}

void CVideoFrame::AllocateRgb(const VideoFormat& source)
{
    const uint32_t divisor = m_format.scale == 2 ? 2 : 1;
    m_format.width = source.width / divisor;
    m_format.height = source.height / divisor;
    m_format.planes = 1;
    if (IsRgb(m_format.pixelFormat))
        m_format.bitsPerPixel = BitsOf(m_format.pixelFormat, 0);
    const uint32_t bytesPerPixel = m_format.bitsPerPixel / 8;
    const uint64_t rowBytes = uint64_t(m_format.width) * bytesPerPixel;
    uint8_t* bytes = Allocate(rowBytes * m_format.height);
    m_size = uint32_t(rowBytes * m_format.height);
    m_stride = -int32_t(rowBytes);
    // The surface is bottom-up, like the wrapped case in InitByBuffer. The test for 0 keeps height
    // - 1 from wrapping to 4,294,967,295.
    m_data = m_format.height ? bytes + (m_format.height - 1) * rowBytes : bytes;
}

void CVideoFrame::AllocateYuy2(const VideoFormat& source)
{
    // The scale is not applied: the surface has the source's size, with two bytes per pixel, so
    // 640 x 480 gives stride 1280 and 614,400 bytes.
    m_format.width = source.width;
    m_format.height = source.height;
    m_format.bitsPerPixel = 16;
    m_format.planes = 1;
    m_stride = int32_t(2 * m_format.width);
    m_size = uint32_t(m_stride) * m_format.height;
    m_data = Allocate(m_size);
}

bool CVideoFrame::ConvertFrom(const CVideoFrame& source)
{
    // The choice is made once per source format, so a steady stream of pictures reuses converter
    // and surface.
    if (!(source.m_format == m_sourceFormat))
        SelectConverter(source);
    m_converter(*this, source);
    // False means that no converter was chosen for this pair of formats.
    return m_converter != VideoConverters::NoConversion;
}

void CVideoFrame::SelectConverter(const CVideoFrame& source)
{
    // Pixels that are not ours (shared from an earlier source) must never be written: only a
    // caller's own wrapped buffer stays the destination.
    if (!OwnsData() && m_kind != KindBuffer)
        ClearPlanes();
    // The planes have to be cleared before the buffer goes: a leftover m_data would pass for a
    // caller's buffer below, no surface would be allocated, and the converter would write to
    // released memory.
    if (m_buffer) {
        if (OwnsData())
            ClearPlanes();
        m_buffer.reset();
        m_bufferSize = 0;
    }
    m_sourceFormat = source.m_format;
    const auto choice = VideoConverters::Select(source.m_format, m_format);
    // After the clearing above, m_data is set only for a caller's wrapped buffer. The IfNone cases
    // write into that one, while the Always cases turn to a surface of their own.
    const bool none = m_data == nullptr;
    switch (choice.allocation) {
    case VideoConverters::Allocation::None: break;
    case VideoConverters::Allocation::Yv12IfNone: if (none) AllocateYv12(source.m_format); break;
    case VideoConverters::Allocation::RgbIfNone: if (none) AllocateRgb(source.m_format); break;
    case VideoConverters::Allocation::RgbAlways: AllocateRgb(source.m_format); break;
    case VideoConverters::Allocation::Yuy2Always: AllocateYuy2(source.m_format); break;
    }
    m_converter = choice.converter;
}

// Cuts equally from opposite sides. A size larger in either direction changes nothing: 320 x 600
// from 640 x 480 leaves the picture whole. True is returned then too, so it does not tell that
// something was cut.
bool CVideoFrame::Crop(uint32_t width, uint32_t height)
{
    const uint32_t oldWidth = m_format.width;
    const uint32_t oldHeight = m_format.height;
    const uint32_t pixelFormat = m_format.pixelFormat;
    // A size without area leaves nothing to show: the picture stays as it is.
    if (width > oldWidth || height > oldHeight || (width == oldWidth && height == oldHeight) || !m_data ||
        width == 0 || height == 0)
        return true;
    if (!IsPacked(pixelFormat) && !IsPlanar(pixelFormat))
        return true;
    const uint32_t bytesPerPixel = IsPacked(pixelFormat) ? 2 : 1;
    // Must equal the size InitByBuffer works out, or that throws. With even width and height it
    // does: 320 x 240 planar gives 115,200 both ways.
    const uint64_t count = IsPlanar(pixelFormat) ? uint64_t(height) * width * 3 / 2 : uint64_t(width) * height * bytesPerPixel;
    // InitByBuffer overwrites the planes and strides below, so the old view is saved first.
    const uint8_t* oldData = m_data;
    const uint8_t* oldU = m_u;
    const uint8_t* oldV = m_v;
    const int32_t oldStride = m_stride;
    const int32_t oldChromaStride = m_chromaStride;
    // The old picture may be read from while the new one is written over it (moves, below).
    std::shared_ptr<uint8_t[]> keep = m_buffer;
    // In place only if the picture starts where the buffer does; the smaller result then fits.
    // Borrowed pixels and bottom-up pictures get a new buffer, so borrowed memory is not written.
    uint8_t* buffer = m_buffer && m_data == m_buffer.get() ? m_buffer.get() : nullptr;
    if (!buffer) {
        buffer = new uint8_t[count ? count : 1]();
        m_buffer.reset(buffer);
        m_bufferSize = count;
    }
    VideoFormat format = m_format;
    format.width = width;
    format.height = height;
    // InitByBuffer sets KindBuffer, which SelectConverter takes as a caller's buffer to be kept as
    // destination, so the former kind is put back.
    const int32_t kind = m_kind;
    InitByBuffer(format, buffer, uint32_t(count), false);
    m_kind = kind;
    if (IsPacked(pixelFormat)) {
        // From 640 x 480 to 320 x 240 this skips 120 rows and 160 pixels, which is 320 bytes. The
        // ptrdiff_t cast keeps a negative stride from turning into a huge unsigned number.
        const uint8_t* from = oldData + bytesPerPixel * ((oldWidth - width) / 2) +
                              ptrdiff_t(oldStride) * ((oldHeight - height) / 2);
        for (uint32_t row = 0; row < height; ++row, from += oldStride)
            std::memmove(m_data + ptrdiff_t(m_stride) * row, from, size_t(m_stride));
        return true;
    }
    // Luma has to move before chroma: in place, the new chroma of a 320 x 240 cut starts at byte
    // 76,800, inside the old luma plane. Rows only move towards lower addresses, so going from the
    // top down overwrites no row still to be read.
    const uint8_t* from = oldData + (oldWidth - width) / 2 + ptrdiff_t(oldStride) * ((oldHeight - height) / 2);
    for (uint32_t row = 0; row < height; ++row, from += oldStride)
        std::memmove(m_data + ptrdiff_t(m_stride) * row, from, width);
    // Chroma planes have half the size, so half the luma offset applies: 80 bytes and 60 rows for
    // 640 x 480 to 320 x 240.
    const ptrdiff_t chromaOffset = (oldWidth - width) / 4 + ptrdiff_t(oldChromaStride) * ((oldHeight - height) / 4);
    auto copyPlane = [&](uint8_t* to, const uint8_t* old) {
        const uint8_t* source = old + chromaOffset;
        for (uint32_t row = 0; row < height / 2; ++row, source += oldChromaStride)
            std::memmove(to + ptrdiff_t(m_chromaStride) * row, source, size_t(m_chromaStride));
    };
    // The plane at the lower address first: its rows never reach the other's old rows.
    if (m_u < m_v) {
        copyPlane(m_u, oldU);
        copyPlane(m_v, oldV);
    } else {
        copyPlane(m_v, oldV);
        copyPlane(m_u, oldU);
    }
    return true;
}

} // namespace rdmultimedia
