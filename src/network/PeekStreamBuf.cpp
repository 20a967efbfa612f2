#include "network/PeekStreamBuf.h"

#include <stdexcept>

namespace rdasiolib {

uint8_t* PeekStreamBuf::Prepare(std::size_t count)
{
    if (Size() > m_MaximumSize || count > m_MaximumSize - Size())
        throw std::length_error("PeekStreamBuf too long");
    return CmdStreamBuffer::Prepare(count);
}

uint8_t* PeekStreamBuf::Peek(std::size_t count)
{
    if (epptr() < pptr())
        throw PeekStreamException("invalid output sequence size");
    if (static_cast<std::size_t>(epptr() - pptr()) < count)
        throw PeekStreamException("output sequence too short");
    return reinterpret_cast<uint8_t*>(pptr());
}

} // namespace rdasiolib
