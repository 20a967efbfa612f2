// The JPEG decompressor of a video frame that receives MJPG camera pictures: made on the first
// picture and kept with the frame, so that steady streams set nothing up per picture.
#pragma once

#include "media/video/VideoFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

struct jpeg_decompress_struct;
struct jpeg_error_mgr;

namespace rdmultimedia {

struct VideoJpegDecoder {
    VideoJpegDecoder();
    ~VideoJpegDecoder();
    VideoJpegDecoder(const VideoJpegDecoder&) = delete;
    VideoJpegDecoder& operator=(const VideoJpegDecoder&) = delete;

    // Pixels as B, G, R (and 0 for 32 bits); nothing is written when the sizes differ.
    void DecodeRgb(const uint8_t* jpeg, uint32_t size, uint8_t* data, int32_t stride, const VideoFormat& format);
    void DecodeYv12(const uint8_t* jpeg, uint32_t size, uint8_t* y, int32_t stride, uint8_t* u, uint8_t* v,
                    int32_t chromaStride, const VideoFormat& format);

private:
    bool Start(const uint8_t* jpeg, uint32_t size, bool raw);
    void ReadRaw(uint8_t* y, int32_t stride, uint8_t* u, uint8_t* v, int32_t chromaStride, const VideoFormat& format,
                 int verticalFactor);

    std::unique_ptr<jpeg_decompress_struct> m_info;
    std::unique_ptr<jpeg_error_mgr> m_error;
    std::vector<uint8_t> m_row;
    // Rows the decoder writes beyond the picture (its blocks' padding) land here.
    std::vector<uint8_t> m_spare;
};

} // namespace rdmultimedia
