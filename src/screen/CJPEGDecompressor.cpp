#include "screen/CJPEGDecompressor.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace rdshared {

namespace {

void NoSource(j_decompress_ptr) {}
void NoSkip(j_decompress_ptr, long) {}
// Suspends libjpeg when the bytes handed in are used up.
boolean NoMoreInput(j_decompress_ptr) { return FALSE; }

} // namespace

CJPEGDecompressor::CJPEGDecompressor(bool rgb) : CJPEGBase(rgb)
{
    jpeg.err = &errorManager;
    errorManager.output_message = OutputMessage;
    jpeg_create_decompress(&jpeg);
    jpeg.client_data = this;
    source.init_source = NoSource;
    source.fill_input_buffer = NoMoreInput;
    source.skip_input_data = NoSkip;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = NoSource;
    jpeg.src = &source;
    // libjpeg calls it while it reads the scans of a whole image in one go.
    m_progress.progress_monitor = CheckScanCount;
    jpeg.progress = &m_progress;
}

void CJPEGDecompressor::CheckScanCount(j_common_ptr cinfo)
{
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number <= kMaxScans)
        return;
    // Whoever catches it logs it, through the partner's limiter where there is one.
    jpeg_abort(cinfo);
    throw CJpegException("JPEG image with more than " + std::to_string(kMaxScans) + " scans refused");
}

void CJPEGDecompressor::OutputMessage(j_common_ptr cinfo)
{
    if (rdhelper::GetLogLevel() > rdhelper::LogLevel::Warning)
        return;
    char message[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, message);
    auto* self = static_cast<CJPEGDecompressor*>(cinfo->client_data);
    if (self && self->heldMessages)
        self->heldMessages->push_back(message);
    else
        LogMessage(message, self ? self->messageLog : nullptr);
}

void CJPEGDecompressor::LogMessage(const std::string& message, rdhelper::LogRepeatLimiter* log)
{
    RD_LOG_LIMITED_IF(log, L"JPEG message", rdhelper::LogLevel::Warning,
                      boost::wformat(L"JPEG message: %1%") %
                          rdclientbase::HelperFuncs::LogField(rdhelper::Utf82WString(message), 200));
}

CJPEGDecompressor::~CJPEGDecompressor() { jpeg_destroy_decompress(&jpeg); }

void CJPEGDecompressor::PointSourceAt(const uint8_t* data, uint32_t length)
{
    source.next_input_byte = data;
    source.bytes_in_buffer = data ? length : 0;
}

void CJPEGDecompressor::SetOutputColorSpace()
{
    if (destBitsPerPixel == 4) {
        jpeg.out_color_space = JCS_GRAYSCALE;
    } else if (destBitsPerPixel == 32) {
        // libjpeg writes the four bytes (fill 255) straight into the destination rows.
        jpeg.out_color_space = rgbOrder ? JCS_EXT_RGBA : JCS_EXT_BGRA;
    } else {
        jpeg.out_color_space = JCS_RGB;
    }
}

void CJPEGDecompressor::CheckDestination(uint64_t byteSize)
{
    const auto fail = [this](const char* why) {
        jpeg_abort_decompress(&jpeg);
        throw CJpegException(why);
    };
    if (destBitsPerPixel != 32 && destBitsPerPixel != 16 && destBitsPerPixel != 4) {
        fail("JPEG destination depth not supported");
    }
    if (destRect.left < 0 || destRect.top < 0 || destRect.IsRectEmpty()) {
        fail("JPEG destination rectangle invalid");
    }
    if (jpeg.image_width > uint32_t(destRect.Width()) || jpeg.image_height > uint32_t(destRect.Height())) {
        fail("JPEG image larger than its destination");
    }
    // Rows stay within the stride and the last row ends inside the buffer.
    const uint64_t rowEnd = (uint64_t(destRect.right) * destBitsPerPixel + 7) / 8;
    const uint64_t end = uint64_t(destRect.bottom - 1) * destStride + rowEnd;
    if (rowEnd > destStride || (byteSize != 0 && end > byteSize)) {
        fail("JPEG destination rectangle outside the bitmap");
    }
}

void CJPEGDecompressor::WriteRows(uint8_t* dest, bool rgb565)
{
    const uint32_t width = jpeg.output_width;
    if (destBitsPerPixel == 32) {
        m_rowPointers.resize(jpeg.output_height);
        for (uint32_t y = 0; y < jpeg.output_height; ++y) {
            m_rowPointers[y] = dest + (uint64_t(destRect.top) + y) * destStride + uint64_t(destRect.left) * 4;
        }
        while (jpeg.output_scanline < jpeg.output_height) {
            const uint32_t first = jpeg.output_scanline;
            if (jpeg_read_scanlines(&jpeg, m_rowPointers.data() + first, jpeg.output_height - first) == 0) {
                break;
            }
        }
        return;
    }
    m_row.resize(size_t(width) * jpeg.output_components);
    JSAMPROW row = m_row.data();
    while (jpeg.output_scanline < jpeg.output_height) {
        const uint32_t y = jpeg.output_scanline;
        if (jpeg_read_scanlines(&jpeg, &row, 1) != 1) {
            break;
        }
        uint8_t* line = dest + (uint64_t(destRect.top) + y) * destStride;
        if (destBitsPerPixel == 16) {
            auto* out = line + uint64_t(destRect.left) * 2;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* rgb = row + x * 3;
                const uint16_t pixel = rgb565 ? uint16_t((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | (rgb[2] >> 3))
                                              : uint16_t((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | (rgb[2] >> 3));
                std::memcpy(out + x * 2, &pixel, 2);
            }
        } else {
            auto* out = line + destRect.left / 2;
            for (uint32_t x = 0; x + 1 < width; x += 2) {
                out[x / 2] = uint8_t((row[x] & 0xF0) | (row[x + 1] >> 4));
            }
        }
    }
}

bool CJPEGDecompressor::Read(uint32_t stride, const CRect& rect, uint32_t bitsPerPixel, uint8_t* dest,
                             const uint8_t* data, uint32_t length, bool rgb565)
{
    return Read(stride, rect, bitsPerPixel, dest, data, length, rgb565, 0, nullptr);
}

bool CJPEGDecompressor::Read(const CBitmapBuffer& bitmap, const CRect& rect, const uint8_t* data, uint32_t length,
                             bool rgb565, rdhelper::LogRepeatLimiter* log)
{
    // A bitmap without pixels holds no rectangle.
    if (!bitmap.GetData()) {
        RD_LOG_LIMITED_IF(log, L"JPEGDecompressor::Read(): no destination pixels", rdhelper::LogLevel::Error,
                          std::wstring(L"JPEGDecompressor::Read(): no destination pixels"));
        return false;
    }
    return Read(bitmap.GetStride(), rect, bitmap.GetBitsPerPixel(), bitmap.GetData(), data, length, rgb565,
                bitmap.GetByteSize(), log);
}

bool CJPEGDecompressor::Read(uint32_t stride, const CRect& rect, uint32_t bitsPerPixel, uint8_t* dest,
                             const uint8_t* data, uint32_t length, bool rgb565, uint64_t byteSize,
                             rdhelper::LogRepeatLimiter* log)
{
    destStride = stride;
    destRect = CRect(rect.left, rect.top, rect.right + 1, rect.bottom + 1);
    destBitsPerPixel = bitsPerPixel;
    try {
        // An image left unfinished by an earlier call would otherwise make this one fail.
        if (jpeg.global_state != jpegstate::kStart) {
            jpeg_abort_decompress(&jpeg);
        }
        PointSourceAt(data, length);
        if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK) {
            jpeg_abort_decompress(&jpeg);
            throw CJpegException("JPEG header incomplete");
        }
        SetOutputColorSpace();
        // Before libjpeg allocates for the size the data claims.
        CheckDestination(byteSize);
        if (!jpeg_start_decompress(&jpeg)) {
            jpeg_abort_decompress(&jpeg);
            throw CJpegException("JPEG image incomplete");
        }
        WriteRows(dest, rgb565);
        if (jpeg.output_scanline < jpeg.output_height) {
            jpeg_abort_decompress(&jpeg);
            throw CJpegException("JPEG image incomplete");
        }
        // Every row arrived; only the end marker may be missing, which costs nothing shown.
        if (!jpeg_finish_decompress(&jpeg)) {
            jpeg_abort_decompress(&jpeg);
        }
        return true;
    } catch (const CJpegException& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error &&
            (!log || log->Admit(L"JPEGDecompressor::Read()", rdhelper::LogLevel::Error))) {
            rdhelper::LogException(L"JPEGDecompressor::Read()", e);
        }
        return false;
    }
}

int CJPEGDecompressor::ReadHeader(const CBitmapBuffer&, uint32_t length, const uint8_t* data)
{
    if (jpeg.global_state != jpegstate::kStart) {
        jpeg_abort_decompress(&jpeg);
    }
    PointSourceAt(data, length);
    return jpeg_read_header(&jpeg, TRUE);
}

bool CJPEGDecompressor::HoldsWholeSequentialImage() const
{
    // One scan of every component: the image has no other. The end marker shows that the entropy
    // data cannot run out before a marker, where libjpeg would have to suspend.
    const uint8_t* end = source.next_input_byte + source.bytes_in_buffer;
    return !jpeg.progressive_mode && jpeg.comps_in_scan == jpeg.num_components && source.bytes_in_buffer >= 2 &&
           end[-2] == 0xFF && end[-1] == 0xD9;
}

void CJPEGDecompressor::ReadWholeImage(const CBitmapBuffer& bitmap)
{
    // Decoded straight to the rows, without the coefficient buffer of a progressive display.
    jpeg.buffered_image = FALSE;
    SetOutputColorSpace();
    if (!jpeg_start_decompress(&jpeg)) {
        jpeg_abort_decompress(&jpeg);
        throw CJpegException("JPEG image incomplete");
    }
    WriteRows(bitmap.GetData(), false);
    if (jpeg.output_scanline < jpeg.output_height) {
        jpeg_abort_decompress(&jpeg);
        throw CJpegException("JPEG image incomplete");
    }
    // Every row arrived; what follows them up to the end marker shows nothing.
    if (!jpeg_finish_decompress(&jpeg))
        jpeg_abort_decompress(&jpeg);
}

bool CJPEGDecompressor::ConsumeAfterInsertedMarker()
{
    // The bytes libjpeg has not taken yet, then a marker that ends the scan: the rest of the scan
    // decodes as empty, so the image shows what did arrive.
    m_tail.assign(source.next_input_byte, source.next_input_byte + source.bytes_in_buffer);
    m_tail.push_back(0xFF);
    m_tail.push_back(0xC4);
    PointSourceAt(m_tail.data(), uint32_t(m_tail.size()));
    for (;;) {
        const int result = jpeg_consume_input(&jpeg);
        if (result == JPEG_SCAN_COMPLETED) {
            jpeg.unread_marker = 0;
            return true;
        }
        if (result == JPEG_SUSPENDED || result == JPEG_REACHED_EOI) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CJPEGDecompressor::ReadMore() consume after inserted marker: inputState=%1%") %
                       result);
            return false;
        }
    }
}

void CJPEGDecompressor::ReadMore(const std::shared_ptr<CBitmapBuffer>& bitmap, uint32_t length, const uint8_t* data)
{
    const bool inHeader = jpeg.global_state == jpegstate::kInHeader;
    if (!inHeader && jpeg.global_state != jpegstate::kBufferedPost) {
        return;
    }
    if (!bitmap || !bitmap->GetData()) {
        jpeg_abort_decompress(&jpeg);
        throw CJpegException("JPEG destination has no pixels");
    }
    PointSourceAt(data, length);
    if (inHeader) {
        const int reached = jpeg_consume_input(&jpeg);
        // Before libjpeg allocates the coefficients of the size the header claims.
        CheckDestination(bitmap->GetByteSize());
        if (reached == JPEG_REACHED_SOS && HoldsWholeSequentialImage()) {
            ReadWholeImage(*bitmap);
            return;
        }
        jpeg.buffered_image = TRUE;
        // Smoothing holds back the last rows while a DC scan is the newest one, so an image shown
        // after such a piece would lack its bottom.
        jpeg.do_block_smoothing = FALSE;
        SetOutputColorSpace();
        jpeg_start_decompress(&jpeg);
    }
    bool reachedEnd = false;
    for (;;) {
        const int result = jpeg_consume_input(&jpeg);
        CheckScanCount(reinterpret_cast<j_common_ptr>(&jpeg));
        if (result == JPEG_REACHED_EOI) {
            reachedEnd = true;
            break;
        }
        if (result == JPEG_SUSPENDED) {
            if (!ConsumeAfterInsertedMarker()) {
                return;
            }
            break;
        }
        if (result == JPEG_SCAN_COMPLETED && source.bytes_in_buffer == 0) {
            break;
        }
    }
    if (jpeg.global_state == jpegstate::kBufferedPost) {
        jpeg_finish_output(&jpeg);
    }
    CheckDestination(bitmap->GetByteSize());
    jpeg_start_output(&jpeg, jpeg.input_scan_number);
    WriteRows(bitmap->GetData(), false);
    jpeg_finish_output(&jpeg);
    // The scan's last bits may have run into the end marker, which then ends the image as well.
    if (reachedEnd || jpeg_input_complete(&jpeg)) {
        jpeg_finish_decompress(&jpeg);
    }
}

} // namespace rdshared
