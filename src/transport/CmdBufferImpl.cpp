#include "transport/CmdBufferImpl.h"

#include <cstring>

namespace rdasiolib {

CmdBufferImpl::CmdBufferImpl(std::size_t capacity) { m_Stream.Reserve(capacity); }

CmdBufferImpl::CmdBufferImpl(const uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    std::memcpy(m_Stream.Prepare(count), bytes, count);
    m_Stream.Commit(count);
}

std::shared_ptr<CmdBufferImpl> CmdBufferImpl::CopyOf(const uint8_t* bytes, std::size_t count)
{
    return std::make_shared<CmdBufferImpl>(bytes, count);
}

std::shared_ptr<CmdBufferImpl> CmdBufferImpl::WithCapacity(std::size_t capacity)
{
    return std::make_shared<CmdBufferImpl>(capacity);
}

} // namespace rdasiolib
