// Collects the body of one HTTP response in memory: its callback goes to a request as
// onResponseData, and the owner reads the bytes (as text or as a byte array) when the request
// has finished. The callback holds the buffer only weakly.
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
    static constexpr uint32_t kDefaultLimit = 4294967295u;

    static std::shared_ptr<HttpResponseBuffer> Create();

    // Appends each chunk until the limit; a chunk that does not fit whole marks the buffer full.
    HttpRequest::ResponseReceiveCallback ResponseReceiveCallback();
    std::string GetString() const;
    boost::tuple<unsigned long, boost::shared_array<unsigned char>> GetData() const;

private:
    HttpResponseBuffer() = default;
    void Append(boost::asio::const_buffer chunk);

    std::weak_ptr<HttpResponseBuffer> m_self;
    mutable std::mutex m_lock;
    std::shared_ptr<boost::asio::streambuf> m_body = std::make_shared<boost::asio::streambuf>();
    bool m_full = false;
    uint32_t m_limit = kDefaultLimit;
};

} // namespace rdasiolib
