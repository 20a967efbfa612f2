#include "transport/HttpResponseBuffer.h"

#include <algorithm>
#include <cstring>

namespace rdasiolib {

std::shared_ptr<HttpResponseBuffer> HttpResponseBuffer::Create()
{
    std::shared_ptr<HttpResponseBuffer> buffer(new HttpResponseBuffer());
    buffer->m_self = buffer;
    return buffer;
}

HttpRequest::ResponseReceiveCallback HttpResponseBuffer::ResponseReceiveCallback()
{
    std::weak_ptr<HttpResponseBuffer> weak = m_self;
    return [weak](boost::asio::const_buffer chunk) {
        if (auto buffer = weak.lock())
            buffer->Append(chunk);
    };
}

void HttpResponseBuffer::Append(boost::asio::const_buffer chunk)
{
    std::lock_guard held(m_lock);
    if (m_full)
        return;
    const uint32_t room = m_limit - static_cast<uint32_t>(m_body->size());
    std::size_t length = chunk.size();
    if (length > room) {
        m_full = true;
        length = room;
    }
    if (length == 0)
        return;
    const std::size_t taken = boost::asio::buffer_copy(m_body->prepare(length), boost::asio::buffer(chunk, length));
    m_body->commit(taken);
    if (taken < length)
        m_full = true;
}

std::string HttpResponseBuffer::GetString() const
{
    std::lock_guard held(m_lock);
    const auto bytes = m_body->data();
    return std::string(static_cast<const char*>(bytes.data()), bytes.size());
}

boost::tuple<unsigned long, boost::shared_array<unsigned char>> HttpResponseBuffer::GetData() const
{
    std::lock_guard held(m_lock);
    const auto bytes = m_body->data();
    boost::shared_array<unsigned char> copy(new unsigned char[bytes.size()]);
    if (bytes.size() != 0)
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return boost::make_tuple(static_cast<unsigned long>(bytes.size()), copy);
}

} // namespace rdasiolib
