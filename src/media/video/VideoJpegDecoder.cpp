/*
 * Decodes one JPEG picture with libjpeg, either into B, G, R rows or into separate Y, U and V
 * planes. Both decode methods let Start attach the buffer and read the header, then compare the
 * picture's size with the caller's format before a row is written. Library errors arrive as
 * CJpegException and end in the log, so the caller gets no result to test. The library object and
 * the row buffers are reused from picture to picture, so one decoder handles one picture at a
 * time, and each way out has to leave the library object idle for the next.
 */
#include "media/video/VideoJpegDecoder.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "screen/CJPEGBase.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace rdmultimedia {

namespace {

// The library leaves the object mid-work; aborting lets it read the next picture.
[[noreturn]] void ThrowJpegError(j_common_ptr info)
{
    // The library expects its error handler not to return, so the throw is what leaves the failed
    // call; the catch blocks of the decode methods receive it. The buffer has the size that
    // format_message requires.
    char message[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, message);
    jpeg_abort(info);
    throw rdshared::CJpegException(message);
}

// Replaces the library's default output to stderr. Warnings about damaged data are dropped and
// decoding goes on.
void IgnoreJpegMessage(j_common_ptr) {}

// Shared by all decoders of the process. The atomic exchange lets one caller log, so a stream with
// an unsupported layout does not write a line per picture.
std::atomic<bool> g_subsamplingReported{false};

} // namespace

VideoJpegDecoder::VideoJpegDecoder()
    : m_info(std::make_unique<jpeg_decompress_struct>()), m_error(std::make_unique<jpeg_error_mgr>())
{
    // The order matters: jpeg_std_error fills in all handlers, so the two replacements come after
    // it, and the error manager must be attached before jpeg_create_decompress, which can already
    // report an error.
    m_info->err = jpeg_std_error(m_error.get());
    m_error->error_exit = ThrowJpegError;
    m_error->output_message = IgnoreJpegMessage;
    jpeg_create_decompress(m_info.get());
}

// The body runs before the members are released, so the error manager still exists while the
// library frees its memory.
VideoJpegDecoder::~VideoJpegDecoder() { jpeg_destroy_decompress(m_info.get()); }

// The library's memory source ends a truncated picture with an end marker of its own, where a
// source that reports success without bytes would let it read past the buffer.
bool VideoJpegDecoder::Start(const uint8_t* jpeg, uint32_t size, bool raw)
{
    // The library reads straight from the caller's buffer, which must stay valid until the decode
    // ends.
    jpeg_mem_src(m_info.get(), jpeg, size);
    jpeg_read_header(m_info.get(), TRUE);
    // Reading the header resets the output settings to their defaults, so they are set after it
    // and before jpeg_start_decompress. For the same reason a raw picture leaves no raw mode
    // behind for a later RGB one. JDCT_IFAST gives up some accuracy for speed.
    m_info->dct_method = JDCT_IFAST;
    if (raw) {
        // Raw output skips upsampling and colour conversion: the planes come out as they are
        // stored in the JPEG.
        m_info->raw_data_out = TRUE;
    } else {
        m_info->out_color_space = JCS_RGB;
    }
    // Failure is not told by the return value; it leaves as an exception.
    return true;
}

void VideoJpegDecoder::DecodeRgb(const uint8_t* jpeg, uint32_t size, uint8_t* data, int32_t stride,
                                 const VideoFormat& format)
{
    try {
        Start(jpeg, size, false);
        const uint32_t width = m_info->image_width;
        const uint32_t height = m_info->image_height;
        // The destination was sized from the format, not from the JPEG header, so a different size
        // could write outside it. The abort returns the library to the idle state that the next
        // jpeg_read_header needs.
        if (width != format.width || height != format.height) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"VideoFrame.jpg_2_rgb: Image Size Mitsmatch (%ix%i != %ix%i)") % width % height %
                       format.width % format.height);
            jpeg_abort_decompress(m_info.get());
            return;
        }
        const bool four = format.pixelFormat == RDC_RGB_32;
        jpeg_start_decompress(m_info.get());
        m_row.resize(size_t(width) * 3);
        JSAMPROW row = m_row.data();
        for (uint32_t y = 0; m_info->output_scanline < height; ++y) {
            if (jpeg_read_scanlines(m_info.get(), &row, 1) != 1)
                break;
            // The signed offset lets a negative stride walk upwards through a bottom-up picture.
            uint8_t* target = data + ptrdiff_t(stride) * y;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* rgb = m_row.data() + 3 * x;
                // The library delivers R, G, B and the frame keeps B, G, R, so the outer bytes
                // swap places. Pixel 2 starts at byte 8 with 32 bits and at byte 6 with 24.
                uint8_t* pixel = target + (four ? 4 : 3) * x;
                pixel[0] = rgb[2];
                pixel[1] = rgb[1];
                pixel[2] = rgb[0];
                if (four)
                    pixel[3] = 0;
            }
        }
        jpeg_finish_decompress(m_info.get());
    } catch (const rdshared::CJpegException& e) {
        // Rows written before the error stay in the destination.
        rdhelper::LogException(L"CVideoFrame::Jpg2Rgb()", e);
    }
}

void VideoJpegDecoder::DecodeYv12(const uint8_t* jpeg, uint32_t size, uint8_t* y, int32_t stride, uint8_t* u,
                                  uint8_t* v, int32_t chromaStride, const VideoFormat& format)
{
    try {
        Start(jpeg, size, true);
        const uint32_t width = m_info->image_width;
        const uint32_t height = m_info->image_height;
        if (width != format.width || height != format.height) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"VideoFrame.jpg_2_yv12: Image Size Mitsmatch (%ix%i != %ix%i)") % width % height %
                       format.width % format.height);
            jpeg_abort_decompress(m_info.get());
            return;
        }
        const jpeg_component_info* c = m_info->comp_info;
        const int h = c[0].h_samp_factor;
        const int vf = c[0].v_samp_factor;
        // The component count is tested first because the entries for the two chroma components
        // matter only when there are three. ReadRaw relies on chroma of half width: 4:2:0 (luma 2
        // by 2) and 4:2:2 (luma 2 by 1) pass, while greyscale and 4:4:4 are refused.
        const bool chromaPlain = m_info->num_components == 3 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
                                 c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
        if (!chromaPlain || h != 2 || (vf != 1 && vf != 2)) {
            if (!g_subsamplingReported.exchange(true))
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"VideoFrame.jpg_2_yv12: MJPG Decoder Unimplemented Colour Subsampling H %1% V %2%") %
                           h % vf);
            jpeg_abort_decompress(m_info.get());
            return;
        }
        jpeg_start_decompress(m_info.get());
        ReadRaw(y, stride, u, v, chromaStride, format, vf);
        jpeg_finish_decompress(m_info.get());
    } catch (const rdshared::CJpegException& e) {
        rdhelper::LogException(L"CVideoFrame::Jpg2Yv12()", e);
    }
}

// The library writes whole blocks: rows below the picture, and the columns right of it on the
// last rows, go to the spare rows rather than past the planes.
void VideoJpegDecoder::ReadRaw(uint8_t* y, int32_t stride, uint8_t* u, uint8_t* v, int32_t chromaStride,
                               const VideoFormat& format, int verticalFactor)
{
    const uint32_t width = format.width;
    const uint32_t height = format.height;
    // One read covers a whole row of blocks: 16 luma rows for 4:2:0, 8 for 4:2:2.
    const uint32_t rowsPerRead = 8 * uint32_t(verticalFactor);
    // Rounds up to 16, the width of two luma blocks and one chroma block: 648 becomes 656, while
    // 1920 stays and counts as not padded.
    const uint32_t paddedWidth = (width + 15) & ~15u;
    const bool padded = paddedWidth != width;
    m_spare.resize(size_t(paddedWidth) * 3);
    uint8_t* spareLuma = m_spare.data();
    uint8_t* spareU = m_spare.data() + paddedWidth;
    uint8_t* spareV = m_spare.data() + 2 * size_t(paddedWidth);
    // A row the library may fill up to the padded width.
    auto lumaRow = [&](uint32_t row) -> uint8_t* {
        // With height 1080 and 16 rows a read, the last read starts at row 1072, so rows 1080 to
        // 1087 belong to no picture row and go to the spare.
        if (row >= height || (padded && row + 1 >= height))
            return spareLuma;
        return y + ptrdiff_t(stride) * row;
    };
    // Rounds down, so for an odd height the last chroma row of the JPEG has no place in the plane
    // and goes to the spare.
    const uint32_t chromaRows = height / 2;
    auto chromaRow = [&](uint8_t* plane, uint8_t* spare, uint32_t row) -> uint8_t* {
        if (row >= chromaRows || (padded && row + 1 >= chromaRows))
            return spare;
        return plane + ptrdiff_t(chromaStride) * row;
    };
    // Sixteen is the largest rowsPerRead, as the caller admits vertical factors 1 and 2 only. The
    // chroma lists use their first 8 entries.
    JSAMPROW lumaRows[16];
    JSAMPROW uRows[16];
    JSAMPROW vRows[16];
    JSAMPARRAY planes[3] = {lumaRows, uRows, vRows};
    while (m_info->output_scanline < height) {
        const uint32_t first = m_info->output_scanline;
        for (uint32_t i = 0; i < rowsPerRead; ++i)
            lumaRows[i] = lumaRow(first + i);
        // For 4:2:0 a read at luma row 16 fills chroma rows 8 to 15. For 4:2:2 a read at luma row
        // 8 fills rows 4, 4, 5, 5 and so on up to 7.
        for (uint32_t i = 0; i < 8; ++i) {
            // 4:2:2 gives a chroma row per luma row: each of ours is given twice, the second stays.
            const uint32_t row = verticalFactor == 1 ? (first + i) / 2 : first / 2 + i;
            uRows[i] = chromaRow(u, spareU, row);
            vRows[i] = chromaRow(v, spareV, row);
        }
        // The call moves output_scanline on by rowsPerRead, which ends the loop. Offering fewer
        // rows than one row of blocks would be an error to the library.
        if (jpeg_read_raw_data(m_info.get(), planes, rowsPerRead) == 0)
            break;
        // The last rows of a picture whose width is not whole blocks were read into the spare
        // rows; they take their share from there.
        if (padded) {
            for (uint32_t i = 0; i < rowsPerRead; ++i)
                if (first + i + 1 == height)
                    std::memcpy(y + ptrdiff_t(stride) * (first + i), spareLuma, width);
            for (uint32_t i = 0; i < 8 && chromaRows > 0; ++i) {
                const uint32_t row = verticalFactor == 1 ? (first + i) / 2 : first / 2 + i;
                if (row + 1 == chromaRows && (verticalFactor == 2 || (first + i) % 2 == 1)) {
                    std::memcpy(u + ptrdiff_t(chromaStride) * row, uRows[i], width / 2);
                    std::memcpy(v + ptrdiff_t(chromaStride) * row, vRows[i], width / 2);
                }
            }
        }
    }
}

} // namespace rdmultimedia
