#include "transport/CmdBufferImpl.h"

#include <algorithm>
#include <cstring>

namespace rdasiolib {

CmdBufferImpl::CmdBufferImpl(const uint8_t* bytes, std::size_t count) : m_Bytes(bytes, bytes + count), m_End(count) {}

std::shared_ptr<CmdBufferImpl> CmdBufferImpl::CopyOf(const uint8_t* bytes, std::size_t count)
{
    return std::make_shared<CmdBufferImpl>(bytes, count);
}

uint8_t* CmdBufferImpl::Prepare(std::size_t count)
{
    if (m_Bytes.size() - m_End < count && m_Begin > 0) {
        std::memmove(m_Bytes.data(), m_Bytes.data() + m_Begin, Size());
        m_End -= m_Begin;
        m_Begin = 0;
    }
    if (m_Bytes.size() - m_End < count)
        m_Bytes.resize(m_End + count);
    return m_Bytes.data() + m_End;
}

void CmdBufferImpl::Commit(std::size_t count) { m_End = std::min(m_End + count, m_Bytes.size()); }

void CmdBufferImpl::Consume(std::size_t count)
{
    m_Begin += std::min(count, Size());
    if (m_Begin == m_End)
        m_Begin = m_End = 0;
}

} // namespace rdasiolib
