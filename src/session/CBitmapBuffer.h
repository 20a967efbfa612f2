// A pixel buffer over memory that its creator keeps alive: where the pixels start, how far apart
// the rows are and how many bits a pixel takes. The screen decoders write into it.
#pragma once

#include <cstdint>

namespace rdshared {

class CBitmapBuffer {
public:
    // Wraps `data`; a stride of 0 means rows of width × bitsPerPixel / 8 bytes.
    CBitmapBuffer(uint8_t* data, uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t stride = 0)
        : m_data(data), m_width(width), m_height(height), m_bitsPerPixel(bitsPerPixel),
          m_stride(stride ? stride : width * bitsPerPixel / 8)
    {
    }
    virtual ~CBitmapBuffer() = default;
    CBitmapBuffer(const CBitmapBuffer&) = delete;
    CBitmapBuffer& operator=(const CBitmapBuffer&) = delete;

    // Row y starts at GetData() + y × GetStride().
    uint8_t* GetData() const { return m_data; }
    uint32_t GetStride() const { return m_stride; }
    uint32_t GetBitsPerPixel() const { return m_bitsPerPixel; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }

private:
    uint8_t* m_data;
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_bitsPerPixel;
    uint32_t m_stride;
};

} // namespace rdshared
