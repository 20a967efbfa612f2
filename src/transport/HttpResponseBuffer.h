// Collects the body of one HTTP response in memory: its callback goes to a request as
// onResponseData, and the owner reads the bytes (as text or as a byte array) when the request
// has finished. The callback holds the buffer only weakly. A body beyond the limit fails the
// request, so that a server cannot fill the memory of a caller that expects a small answer.
#pragma once

#include "transport/HttpRequest.h"

#include <boost/shared_array.hpp>
#include <boost/tuple/tuple.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rdasiolib {

class HttpResponseBuffer {
public:
    // Ample for master answers and other documents; a caller that fetches more says so.
    static constexpr uint32_t kDefaultLimit = 16u << 20;

    static std::shared_ptr<HttpResponseBuffer> Create(uint32_t limit = kDefaultLimit);

    // Appends each chunk. One that would take the body beyond the limit marks the buffer full,
    // drops what it held and is refused, which fails the request; later chunks are refused too.
    HttpRequest::ResponseReceiveCallback ResponseReceiveCallback();
    std::string GetString() const;
    boost::tuple<unsigned long, boost::shared_array<unsigned char>> GetData() const;

private:
    explicit HttpResponseBuffer(uint32_t limit) : m_limit(limit) {}
    bool Append(boost::asio::const_buffer chunk);

    std::weak_ptr<HttpResponseBuffer> m_self;
    mutable std::mutex m_lock;
    std::shared_ptr<boost::asio::streambuf> m_body = std::make_shared<boost::asio::streambuf>();
    bool m_full = false;
    const uint32_t m_limit;
};

} // namespace rdasiolib
