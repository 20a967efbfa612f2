// JPEG images made in the test with libjpeg's own encoder, and the scan boundaries of a
// progressive one, so that decoder tests need no sample files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace rdtest {

// Width × height pixels of `components` bytes (3 RGB, 1 gray).
struct TestImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 3;
    std::vector<uint8_t> pixels;
};

inline TestImage SolidImage(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b)
{
    TestImage image{width, height, 3, {}};
    for (uint32_t i = 0; i < width * height; ++i) {
        image.pixels.insert(image.pixels.end(), {r, g, b});
    }
    return image;
}

// Gradients with fine detail, so that every progressive scan adds something visible.
inline TestImage DetailedImage(uint32_t width, uint32_t height)
{
    TestImage image{width, height, 3, {}};
    uint32_t state = 0x9E3779B9u;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const uint8_t noise = uint8_t(state >> 27);
            image.pixels.push_back(uint8_t(x * 255 / width) ^ noise);
            image.pixels.push_back(uint8_t(y * 255 / height) + ((x / 3 + y / 3) % 2 ? 60 : 0));
            image.pixels.push_back(uint8_t((x * y) >> 4) ^ (noise << 2));
        }
    }
    return image;
}

inline std::vector<uint8_t> EncodeJpeg(const TestImage& image, int quality, bool progressive)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = image.components;
    cinfo.in_color_space = image.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    const uint32_t rowBytes = image.width * uint32_t(image.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(image.pixels.data()) + cinfo.next_scanline * rowBytes;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// Offsets where each scan's entropy-coded data ends (the next marker), in order.
inline std::vector<size_t> ScanEnds(const std::vector<uint8_t>& jpeg)
{
    std::vector<size_t> ends;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0xD9) {
            break;
        }
        pos += 2 + size_t(jpeg[pos + 2] << 8 | jpeg[pos + 3]);
        if (marker == 0xDA) {
            while (pos + 1 < jpeg.size() && !(jpeg[pos] == 0xFF && jpeg[pos + 1] != 0x00 &&
                                               (jpeg[pos + 1] < 0xD0 || jpeg[pos + 1] > 0xD7))) {
                ++pos;
            }
            ends.push_back(pos);
        }
    }
    return ends;
}

} // namespace rdtest
