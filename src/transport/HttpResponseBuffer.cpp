#include "transport/HttpResponseBuffer.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <cstring>

namespace rdasiolib {

std::shared_ptr<HttpResponseBuffer> HttpResponseBuffer::Create(uint32_t limit)
{
    std::shared_ptr<HttpResponseBuffer> buffer(new HttpResponseBuffer(limit));
    buffer->m_self = buffer;
    return buffer;
}

HttpRequest::ResponseReceiveCallback HttpResponseBuffer::ResponseReceiveCallback()
{
    std::weak_ptr<HttpResponseBuffer> weak = m_self;
    return [weak](boost::asio::const_buffer chunk) {
        const std::shared_ptr<HttpResponseBuffer> buffer = weak.lock();
        return !buffer || buffer->Append(chunk);
    };
}

bool HttpResponseBuffer::Append(boost::asio::const_buffer chunk)
{
    std::lock_guard held(m_lock);
    if (m_full)
        return false;
    if (chunk.size() > m_limit - m_body->size()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"HttpResponseBuffer::Append(): response body exceeds the limit of %1% bytes") % m_limit);
        m_full = true;
        m_body = std::make_shared<boost::asio::streambuf>();
        return false;
    }
    if (chunk.size() == 0)
        return true;
    const std::size_t taken = boost::asio::buffer_copy(m_body->prepare(chunk.size()), chunk);
    m_body->commit(taken);
    return true;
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
