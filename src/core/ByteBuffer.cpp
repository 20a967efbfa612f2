#include "core/ByteBuffer.h"

#include "ipc/Base64.h"

#include <cstring>
#include <limits>
#include <new>

namespace rdhelper {

namespace {

std::shared_ptr<uint8_t[]> CopyBytes(const void* bytes, uint32_t length)
{
    if (length == 0)
        return nullptr;
    auto data = std::make_shared_for_overwrite<uint8_t[]>(length);
    std::memcpy(data.get(), bytes, length);
    return data;
}

} // namespace

ByteBuffer::ByteBuffer(uint32_t length)
    : m_length(length), m_data(length ? std::make_shared_for_overwrite<uint8_t[]>(length) : nullptr)
{
}

ByteBuffer::ByteBuffer(const void* bytes, uint32_t length)
    : m_length(bytes ? length : 0), m_data(bytes ? CopyBytes(bytes, length) : nullptr)
{
}

ByteBuffer::ByteBuffer(const ByteBuffer& other, bool share)
    : m_length(other.m_length), m_data(share ? other.m_data : CopyBytes(other.m_data.get(), other.m_length))
{
}

ByteBuffer::ByteBuffer(std::shared_ptr<uint8_t[]> data, uint32_t length, bool share)
    : m_length(data ? length : 0)
{
    m_data = share ? std::move(data) : CopyBytes(data.get(), m_length);
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBuffer(other, false) {}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_length(other.m_length), m_data(std::move(other.m_data))
{
    other.m_length = 0;
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
{
    if (this != &other) {
        // Copy first: an allocation failure leaves this buffer as it was.
        auto data = CopyBytes(other.m_data.get(), other.m_length);
        m_data = std::move(data);
        m_length = other.m_length;
    }
    return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other) {
        m_data = std::move(other.m_data);
        m_length = other.m_length;
        other.m_length = 0;
    }
    return *this;
}

bool ByteBuffer::operator==(const ByteBuffer& other) const
{
    return m_length == other.m_length
        && (m_length == 0 || std::memcmp(m_data.get(), other.m_data.get(), m_length) == 0);
}

ByteBuffer ByteBuffer::operator+(const ByteBuffer& other) const
{
    if (uint64_t(m_length) + other.m_length > std::numeric_limits<uint32_t>::max())
        throw std::bad_array_new_length();
    ByteBuffer sum(m_length + other.m_length);
    if (m_length)
        std::memcpy(sum.m_data.get(), m_data.get(), m_length);
    if (other.m_length)
        std::memcpy(sum.m_data.get() + m_length, other.m_data.get(), other.m_length);
    return sum;
}

std::shared_ptr<uint8_t[]> ByteBuffer::CopyData() const
{
    return CopyBytes(m_data.get(), m_length);
}

std::string ByteBuffer::ToBase64() const
{
    return Base64Encode(m_data.get(), m_length);
}

} // namespace rdhelper
