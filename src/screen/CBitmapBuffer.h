// The pixel buffer that screen decoders write into and encoders read from. It either owns a
// 64-byte aligned block (shared, freed with its last owner) or wraps memory that its creator keeps
// alive. Width and height are the visible image; the allocation dimensions are the memory, which
// may reserve more rows or columns. Pixel (x, y) lies at byte y × stride + x × bitsPerPixel / 8;
// in a 4-bit buffer the even column is the high nibble. No lock: sharers guard it themselves.
#pragma once

#include "screen/CRect.h"
#include "screen/Dimensions.h"

#include <cstdint>
#include <memory>

namespace rdshared {

class CBitmapBuffer {
public:
    // No operation interprets it; every buffer of the program is made with Standard.
    enum class ColorFormat : uint32_t { Standard = 1 };

    // Deleter of blocks that an owning buffer allocated with a stride of its own choosing.
    struct IppiDeallocator {
        void operator()(uint8_t* block) const;
    };

    // Owning. A zero allocation component takes width or height. With stride 0 each row is the
    // whole bytes of allocWidth × bitsPerPixel bits rounded up to a multiple of 64, else `stride`
    // is used.
    // The pixels are not initialised. A row size or height of 0, or a block that cannot be had,
    // leaves a null data pointer with stride and byte size 0.
    CBitmapBuffer(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t stride = 0,
                  Dimensions allocation = {}, ColorFormat colorFormat = ColorFormat::Standard);

    // Wrapping; with stride 0 the rows are the whole bytes of allocWidth × bitsPerPixel bits, not
    // aligned. The memory is never freed here.
    CBitmapBuffer(uint8_t* data, uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t stride = 0,
                  Dimensions allocation = {}, ColorFormat colorFormat = ColorFormat::Standard);

    virtual ~CBitmapBuffer() = default;
    CBitmapBuffer(const CBitmapBuffer&) = delete;
    CBitmapBuffer& operator=(const CBitmapBuffer&) = delete;

    uint8_t* GetData() const { return m_data; }
    uint32_t GetByteSize() const { return m_byteSize; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetBitsPerPixel() const { return m_bitsPerPixel; }
    uint32_t GetStride() const { return m_stride; }
    CRect GetRect() const { return CRect(0, 0, int32_t(m_width), int32_t(m_height)); }
    Dimensions GetDimensions() const { return Dimensions(m_width, m_height); }
    Dimensions GetAllocationDimensions() const { return Dimensions(m_allocWidth, m_allocHeight); }
    ColorFormat GetColorFormat() const { return m_colorFormat; }

private:
    uint8_t* m_data = nullptr;
    std::shared_ptr<uint8_t> m_storage;
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_bitsPerPixel;
    uint32_t m_byteSize = 0;
    uint32_t m_stride = 0;
    uint32_t m_allocWidth;
    uint32_t m_allocHeight;
    ColorFormat m_colorFormat;
};

} // namespace rdshared
