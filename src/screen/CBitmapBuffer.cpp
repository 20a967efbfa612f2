#include "screen/CBitmapBuffer.h"

#include "screen/IppAlignedSharedArray.h"

#include <cstdlib>

namespace rdshared {

void CBitmapBuffer::IppiDeallocator::operator()(uint8_t* block) const { std::free(block); }

CBitmapBuffer::CBitmapBuffer(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t stride,
                             Dimensions allocation, ColorFormat colorFormat)
    : m_width(width), m_height(height), m_bitsPerPixel(bitsPerPixel),
      m_allocWidth(allocation.width ? allocation.width : width),
      m_allocHeight(allocation.height ? allocation.height : height), m_colorFormat(colorFormat)
{
    constexpr uint64_t kAlign = rdclientbase::kImageAlignment;
    if (stride == 0) {
        // In 64 bits: a wide row must not wrap to a small one that the width then overruns. A
        // partial last byte (an odd width below 8 bits) still needs its byte.
        const uint64_t rowSize = (uint64_t(m_allocWidth) * bitsPerPixel + 7) / 8;
        const uint64_t step = (rowSize + kAlign - 1) / kAlign * kAlign;
        const uint64_t bytes = step * m_allocHeight;
        // A block whose size does not fit the 32-bit byte size is treated like one that cannot be had.
        if (rowSize == 0 || m_allocHeight == 0 || bytes > UINT32_MAX) {
            return;
        }
        auto* block = static_cast<uint8_t*>(std::aligned_alloc(kAlign, bytes));
        if (!block) {
            return;
        }
        m_storage = std::shared_ptr<uint8_t>(block, IppiDeallocator());
        m_stride = uint32_t(step);
    } else {
        const uint64_t bytes = uint64_t(stride) * m_allocHeight;
        if (m_allocHeight == 0 || bytes > UINT32_MAX) {
            return;
        }
        m_storage = rdclientbase::IppAlignedSharedArray<uint8_t>::Allocate(bytes);
        if (!m_storage) {
            return;
        }
        m_stride = stride;
    }
    m_data = m_storage.get();
    m_byteSize = m_allocHeight * m_stride;
}

CBitmapBuffer::CBitmapBuffer(uint8_t* data, uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t stride,
                             Dimensions allocation, ColorFormat colorFormat)
    : m_data(data), m_width(width), m_height(height), m_bitsPerPixel(bitsPerPixel),
      m_allocWidth(allocation.width ? allocation.width : width),
      m_allocHeight(allocation.height ? allocation.height : height), m_colorFormat(colorFormat)
{
    m_stride = stride ? stride : (m_allocWidth * bitsPerPixel + 7) / 8;
    m_byteSize = m_allocHeight * m_stride;
}

} // namespace rdshared
