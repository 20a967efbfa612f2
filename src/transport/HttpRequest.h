// One HTTP request of an HttpClient: made by HttpClient::CreateRequest, started once (GET, one of
// three POST body forms, or a CONNECT through the client's proxy), observed through its state,
// status and response headers, and reported through three callbacks on the client's strand.
// Copies share one request; dropping the last one cancels a request that has not ended.
#pragma once

#include "transport/HttpHeaderMap.h"
#include "transport/HttpRequestStatus.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace rdasiolib {

class HttpRequestImpl;

// "Proxy-Authenticate": where a proxy's challenge is read after a 407.
extern const std::string HttpHeaderProxyAuthenticate;

class HttpRequest {
public:
    enum class RequestReadKind : int32_t { Data = 0, Pause = 1, EndOfBody = 2, Abort = 3 };
    // What the read callback of a streamed body answers; count matters only for Data (at least 1).
    struct RequestReadResponse {
        uint32_t count = 0;
        RequestReadKind kind = RequestReadKind::EndOfBody;
    };

    // Receives each chunk of the response body, valid only during the call; or, built from a
    // function taking a stream buffer, each chunk copied into a stream buffer of its own. A chunk
    // function that answers false refuses the chunk: the transfer stops and the request fails.
    class ResponseReceiveCallback {
    public:
        using ChunkFunction = std::function<bool(boost::asio::const_buffer)>;
        using StreamFunction = std::function<void(std::shared_ptr<boost::asio::streambuf>)>;

        ResponseReceiveCallback() = default;
        template <typename F>
            requires std::same_as<std::invoke_result_t<F&, boost::asio::const_buffer>, bool>
        ResponseReceiveCallback(F function) : m_function(std::move(function))
        {
        }
        template <typename F>
            requires std::same_as<std::invoke_result_t<F&, boost::asio::const_buffer>, void>
        ResponseReceiveCallback(F function)
            : m_function([function = std::move(function)](boost::asio::const_buffer chunk) mutable {
                  function(chunk);
                  return true;
              })
        {
        }
        template <typename F>
            requires(std::invocable<F&, std::shared_ptr<boost::asio::streambuf>> &&
                     !std::invocable<F&, boost::asio::const_buffer>)
        ResponseReceiveCallback(F function) : m_function(Adapt(StreamFunction(std::move(function))))
        {
        }

        explicit operator bool() const { return static_cast<bool>(m_function); }
        // False when the chunk was refused.
        bool operator()(boost::asio::const_buffer chunk) const { return m_function(chunk); }

    private:
        static ChunkFunction Adapt(StreamFunction function);
        ChunkFunction m_function;
    };

    using HeadersCallback = std::function<void()>;
    // (bytes downloaded, bytes uploaded, may retry, retry out-flag, error text)
    using FinishedCallback =
        std::function<void(uint64_t downloaded, uint64_t uploaded, bool mayRetry, bool& retry, const std::wstring& error)>;
    using ReadCallback = std::function<RequestReadResponse(boost::asio::mutable_buffer)>;
    using RewindCallback = std::function<bool()>;

    struct Callbacks {
        ResponseReceiveCallback onResponseData;
        HeadersCallback onResponseHeaders;
        FinishedCallback onFinished;
    };

    explicit HttpRequest(std::shared_ptr<HttpRequestImpl> impl);

    // Every start form copies its arguments, returns at once and runs on the client's strand. A
    // second start is answered through its own onFinished with (0, 0, false, retry, "").
    void Start(const std::string& url, Callbacks callbacks, const HttpHeaders& headers);
    // A POST whose body is pulled through read; "Content-Length" is added after the caller's headers.
    void Start(const std::string& url, Callbacks callbacks, uint64_t contentLength, ReadCallback read,
               RewindCallback rewind, const HttpHeaders& headers);
    // A POST of a copy of the bytes.
    void Start(const std::string& url, Callbacks callbacks, boost::asio::const_buffer body, const HttpHeaders& headers);
    // A POST of the buffer's readable bytes, without a copy; the buffer must not change meanwhile.
    void Start(const std::string& url, Callbacks callbacks, std::shared_ptr<boost::asio::streambuf> body,
               const HttpHeaders& headers);
    // A connect-only transfer to host:port, through the client's proxy with CONNECT when it has one.
    void StartConnect(const std::string& host, uint16_t port, Callbacks callbacks, const HttpHeaders& headers);

    // Ends the request Cancelled, unless it is final already.
    void Cancel();

    HttpRequestStatus GetState() const;
    // Status of the last complete response header block (of CONNECT: the proxy's answer); 0 if none.
    int32_t GetResponseCode() const;
    // All values of the current response's headers of that name, in arrival order.
    std::vector<std::string> GetResponseHeaderValues(const std::string& name) const;
    // The tunnel of a CONNECT that succeeded, once: later calls give a socket that is not open.
    std::optional<boost::asio::ip::tcp::socket> TakeConnectedSocket();

private:
    std::shared_ptr<HttpRequestImpl> m_impl;
};

} // namespace rdasiolib
