// The request behind an HttpRequest handle: asks its client for a turn, runs one CurlEasy per
// attempt, parses the response header lines, keeps status, headers and a CONNECT's socket, and
// ends every attempt in Finish, which reports, applies the retry policy and releases what is no
// longer needed. Everything but the accessors runs on the client's strand.
#pragma once

#include "ipc/CDeadlineTimer.h"
#include "platform/MonotonicClock.h"
#include "transport/CurlEasyHandlersInterface.h"
#include "transport/HttpRequest.h"
#include "transport/HttpRequestDescription.h"
#include "transport/HttpSettings.h"

#include <boost/asio/io_context_strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdasiolib {

class CurlEasy;
class HttpClientImpl;

struct HttpRequestImplParameters {
    HttpRequest::Callbacks callbacks;
    HttpRequestDescription description;
    HttpRequest::ReadCallback read;
    HttpRequest::RewindCallback rewind;
};

class HttpRequestImpl : public CurlEasyHandlersInterface {
public:
    using Strand = boost::asio::io_context::strand;

    // Made with the deleter that posts Delete to the strand.
    static std::shared_ptr<HttpRequestImpl> Create(std::shared_ptr<HttpClientImpl> client,
                                                   std::shared_ptr<Strand> strand,
                                                   const std::optional<HttpRequestSettings>& settings);
    ~HttpRequestImpl() override;
    HttpRequestImpl(const HttpRequestImpl&) = delete;
    HttpRequestImpl& operator=(const HttpRequestImpl&) = delete;

    // Posts Enqueue with the parameters to the strand.
    void PostEnqueue(std::unique_ptr<HttpRequestImplParameters> parameters);
    void PostCancel();

    void Enqueue(std::unique_ptr<HttpRequestImplParameters> parameters);
    void InternalStart();
    void Finish(HttpRequestStatus state, const std::wstring& error);
    void InternalCancel() { Finish(HttpRequestStatus::Cancelled, std::wstring()); }

    void CurlFinished(int curlCode) override;
    bool CurlWriteCallback(boost::asio::const_buffer chunk) override;
    std::size_t CurlHeaderCallback(const char* line, std::size_t length) override;
    std::size_t CurlReadCallback(boost::asio::mutable_buffer buffer) override;
    bool CurlRewindCallback() override;

    HttpRequestStatus GetState() const { return m_state.load(); }
    int32_t GetResponseCode() const { return m_responseCode.load(); }
    std::vector<std::string> GetResponseHeaderValues(const std::string& name) const;
    std::optional<boost::asio::ip::tcp::socket> TakeConnectedSocket();
    const std::weak_ptr<HttpRequestImpl>& Self() const { return m_self; }
    CurlEasy* Transfer() const { return m_transfer.get(); }

    // One header line as the request reads it. Name and value; nothing for an empty line (end of
    // the block) or a status line (start of a new response); an error for a line it refuses.
    struct HeaderLine {
        enum Kind { EndOfBlock, StatusLine, Field, Folded, Invalid } kind;
        std::string name;
        std::string value;
    };
    static HeaderLine ParseHeaderLine(const char* line, std::size_t length);

private:
    HttpRequestImpl(std::shared_ptr<HttpClientImpl> client, std::shared_ptr<Strand> strand,
                    const std::optional<HttpRequestSettings>& settings);
    void Delete();
    void OnRetryTimer(const boost::system::error_code& error);
    void NotifyHeadersComplete();
    void ClearResponseHeaders();
    HttpRequestSettings RequestSettings() const;

    std::weak_ptr<HttpRequestImpl> m_self;
    std::unique_ptr<HttpRequestImplParameters> m_parameters;
    std::atomic<int32_t> m_responseCode{0};
    std::atomic<HttpRequestStatus> m_state{HttpRequestStatus::Inactive};
    mutable std::mutex m_headerLock;
    HttpHeaders m_responseHeaders;
    bool m_headersComplete = false;
    bool m_headersNotified = false;
    std::mutex m_socketLock;
    std::optional<boost::asio::ip::tcp::socket> m_connectedSocket;
    std::unique_ptr<CurlEasy> m_transfer;
    std::shared_ptr<Strand> m_strand;
    std::shared_ptr<HttpClientImpl> m_client;
    std::optional<HttpRequestSettings> m_ownSettings;
    rdhelper::CDeadlineTimer m_retryTimer;
    rdplatform::MonotonicClock::time_point m_created;
};

} // namespace rdasiolib
