#include "screen/ResizableBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace rdshared {

ResizableBuffer::ResizableBuffer(uint32_t capacity)
    : m_data(capacity ? new uint8_t[capacity] : nullptr), m_capacity(capacity)
{
}

void ResizableBuffer::Reserve(uint32_t needed, uint32_t growthPercent)
{
    if (m_capacity >= needed)
        return;
    const uint64_t grown = uint64_t(needed) * (uint64_t(growthPercent) + 100) / 100;
    const uint32_t capacity = uint32_t(std::min<uint64_t>(grown, std::numeric_limits<uint32_t>::max()));
    if (capacity < needed)
        throw std::bad_alloc();
    std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]);
    if (m_length)
        std::memcpy(data.get(), m_data.get(), m_length);
    m_data = std::move(data);
    m_capacity = capacity;
}

uint8_t* ResizableBuffer::GetWritePointer(uint32_t n)
{
    if (m_capacity - m_length < n) {
        if (n > std::numeric_limits<uint32_t>::max() - m_length)
            throw std::bad_alloc();
        Reserve(m_length + n, 50);
    }
    return m_data.get() + m_length;
}

void ResizableBuffer::Advance(uint32_t n)
{
    m_length += std::min(n, m_capacity - m_length);
}

} // namespace rdshared
