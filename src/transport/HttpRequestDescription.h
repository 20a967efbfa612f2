// What one HTTP request sends: method, URL, request headers and body. Built by the start forms of
// HttpRequest, kept by the request for its whole life and read by CurlEasy at each attempt.
#pragma once

#include "transport/HttpHeaderMap.h"

#include <boost/asio/streambuf.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdasiolib {

enum class HttpMethod : int32_t { Get = 0, Delete = 1, Post = 2, Put = 3, Connect = 4 };

struct HttpBodyView {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
};

struct HttpRequestDescription {
    HttpRequestDescription() = default;
    // Moving keeps the body view valid: a moved vector keeps its storage, a shared buffer is shared.
    HttpRequestDescription(HttpRequestDescription&&) = default;
    HttpRequestDescription& operator=(HttpRequestDescription&&) = default;
    HttpRequestDescription(const HttpRequestDescription&) = delete;
    HttpRequestDescription& operator=(const HttpRequestDescription&) = delete;

    HttpMethod method = HttpMethod::Get;
    std::string url;
    HttpHeaders headers;
    std::shared_ptr<boost::asio::streambuf> bodyHolder;
    std::vector<uint8_t> bodyCopy;
    // Engaged for a body held in memory; not engaged for no body or one streamed by the read callback.
    std::optional<HttpBodyView> body;
    // The announced length of a body streamed by the read callback.
    std::optional<uint64_t> streamedLength;
};

} // namespace rdasiolib
