#include "screen/CDataBuffer.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <cstdlib>
#include <cstring>

namespace rdgui {

CDataBuffer::~CDataBuffer()
{
    std::free(m_data);
}

bool CDataBuffer::Reset(uint32_t capacity)
{
    if (!m_data && capacity == 0)
        return true;
    m_size = 0;
    return Reserve(capacity);
}

bool CDataBuffer::Reserve(uint32_t capacity)
{
    if (capacity <= m_capacity)
        return true;
    void* grown = std::realloc(m_data, capacity);
    if (!grown) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CDataBuffer::Append, memory reallocation failed (size = %1%)") % capacity);
        Release();
        return false;
    }
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = capacity;
    return true;
}

bool CDataBuffer::Append(const void* bytes, uint32_t count)
{
    if (count == 0)
        return true;
    if (uint64_t(m_size) + count > m_capacity) {
        const uint64_t wanted = uint64_t(count) + m_capacity + kGrowthReserve;
        // A 32-bit size cannot describe more; the block is lost as on a failed reallocation.
        if (uint64_t(m_size) + count > UINT32_MAX || !Reserve(uint32_t(wanted > UINT32_MAX ? UINT32_MAX : wanted))) {
            if (m_data)
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"CDataBuffer::Append, memory reallocation failed (size = %1%)") % wanted);
            Release();
            return false;
        }
    }
    std::memcpy(m_data + m_size, bytes, count);
    m_size += count;
    return true;
}

void CDataBuffer::Release()
{
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
}

} // namespace rdgui
