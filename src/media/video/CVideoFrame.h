// One picture of the video path: a wrap of a capture buffer, a frame over a decoder's planes, an
// encoded packet, or a conversion destination that owns its pixels. The camera crops and converts
// capture pictures with it, the codec encodes and decodes it, the sinks show it.
#pragma once

#include "core/CException.h"
#include "media/video/VideoFormat.h"

#include <cstdint>
#include <memory>

namespace rdmultimedia {

struct VideoConverters;
struct VideoJpegDecoder;

class CVideoFrame {
public:
    enum Kind : int32_t { KindForFormat = 1, KindBuffer = 2, KindPlanes = 3, KindEncoded = 6 };
    using Converter = void (*)(CVideoFrame& destination, const CVideoFrame& source);
    // Allocations of one surface that are logged.
    static constexpr uint32_t kLoggedAllocations = 4;

    // A conversion destination; its pixels come with the first conversion.
    explicit CVideoFrame(uint32_t pixelFormat, uint32_t scale = 1);
    // An encoded packet over the caller's bytes.
    CVideoFrame(const uint8_t* data, uint32_t size, bool keyFrame);
    // A wrap of the caller's buffer (InitByBuffer); throws CVideoFormatException.
    CVideoFrame(const VideoFormat& format, const uint8_t* data, uint32_t count, bool bottomUp);
    // A frame over planes the caller keeps alive; only YV12 is taken.
    CVideoFrame(const VideoFormat& format, const uint8_t* y, uint32_t ySize, int32_t yStride, const uint8_t* u,
                const uint8_t* v, uint32_t chromaSize, int32_t chromaStride, bool keyFrame);
    virtual ~CVideoFrame();
    CVideoFrame(const CVideoFrame&) = delete;
    CVideoFrame& operator=(const CVideoFrame&) = delete;

    // Throws CVideoFormatException when `count` is not what the format needs.
    void InitByBuffer(const VideoFormat& format, const uint8_t* data, uint32_t count, bool bottomUp);

    uint32_t GetWidth() const { return m_format.width; }
    uint32_t GetHeight() const { return m_format.height; }
    uint32_t GetPixelFormat() const { return m_format.pixelFormat; }
    const VideoFormat& GetVideoFormat() const { return m_format; }
    int32_t GetKind() const { return m_kind; }
    const uint8_t* GetData() const { return m_data; }
    uint32_t GetDataSize() const { return m_size; }
    int32_t GetStride() const { return m_stride; }
    const uint8_t* GetUPlane() const { return m_u; }
    const uint8_t* GetVPlane() const { return m_v; }
    uint32_t GetChromaSize() const { return m_chromaSize; }
    int32_t GetChromaStride() const { return m_chromaStride; }
    bool IsKeyFrame() const { return m_keyFrame; }

    // Converts `source` into this frame; false when no converter serves the pair. The converter
    // and the buffer are kept while the source's format stays the same.
    bool ConvertFrom(const CVideoFrame& source);
    // Cuts the centre of the given size out of a YUV picture; larger or equal sizes do nothing.
    bool Crop(uint32_t width, uint32_t height);

private:
    friend struct VideoConverters;

    void ClearPlanes();
    void SelectConverter(const CVideoFrame& source);
    bool OwnsData() const;
    void AllocateYv12(const VideoFormat& source);
    void AllocateRgb(const VideoFormat& source);
    void AllocateYuy2(const VideoFormat& source);
    uint8_t* Allocate(uint64_t bytes);

    Converter m_converter;
    std::unique_ptr<VideoJpegDecoder> m_jpeg;
    int32_t m_kind = KindForFormat;
    VideoFormat m_format;
    VideoFormat m_sourceFormat;
    std::shared_ptr<uint8_t[]> m_buffer;
    uint64_t m_bufferSize = 0;
    // A surface whose sources change size each picture (a partner's new parameters, pictures of
    // several partners on one thread) allocates each time: only its first ones are logged.
    uint32_t m_allocationsLogged = 0;
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    int32_t m_stride = 0;
    uint8_t* m_u = nullptr;
    uint8_t* m_v = nullptr;
    uint32_t m_chromaSize = 0;
    int32_t m_chromaStride = 0;
    bool m_keyFrame = false;
};

} // namespace rdmultimedia
