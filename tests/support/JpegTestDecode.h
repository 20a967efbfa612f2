// Decodes a JPEG stream with libjpeg itself, independent of the program's decompressor, and
// measures how close decoded pixels are to the originals, so that encoder tests can check that
// what they produced is a valid image of the right content.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace rdtest {

struct DecodedJpeg {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0; // 3 RGB, 1 gray
    bool progressive = false;
    long warnings = 0; // corrupt-data warnings: a valid stream has none
    int scans = 0;
    std::vector<uint8_t> pixels;
};

namespace jpegtestdecode {
[[noreturn]] inline void Throw(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(message);
}
inline void Quiet(j_common_ptr, int) {}
} // namespace jpegtestdecode

// Throws std::runtime_error on a library error.
inline DecodedJpeg DecodeJpeg(const uint8_t* data, size_t length)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = jpegtestdecode::Throw;
    err.emit_message = jpegtestdecode::Quiet;
    jpeg_create_decompress(&cinfo);
    DecodedJpeg out;
    try {
        jpeg_mem_src(&cinfo, data, (unsigned long)length);
        jpeg_read_header(&cinfo, TRUE);
        out.progressive = cinfo.progressive_mode;
        cinfo.buffered_image = TRUE;
        jpeg_start_decompress(&cinfo);
        // Every scan on its own, so that the count of scans is known.
        while (!jpeg_input_complete(&cinfo)) {
            if (jpeg_consume_input(&cinfo) == JPEG_SUSPENDED)
                break;
        }
        out.scans = cinfo.input_scan_number;
        jpeg_start_output(&cinfo, cinfo.input_scan_number);
        out.width = cinfo.output_width;
        out.height = cinfo.output_height;
        out.components = cinfo.output_components;
        out.pixels.resize(size_t(out.width) * out.height * size_t(out.components));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out.pixels.data() + size_t(cinfo.output_scanline) * out.width * size_t(out.components);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_output(&cinfo);
        jpeg_finish_decompress(&cinfo);
        out.warnings = err.num_warnings;
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    jpeg_destroy_decompress(&cinfo);
    return out;
}

inline DecodedJpeg DecodeJpeg(const std::vector<uint8_t>& data)
{
    return DecodeJpeg(data.data(), data.size());
}

// Peak signal-to-noise ratio in dB of two equally long sample arrays; infinity when equal.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        throw std::invalid_argument("PSNR of arrays of different sizes");
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

} // namespace rdtest
