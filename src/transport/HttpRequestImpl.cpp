#include "transport/HttpRequestImpl.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "transport/CurlEasy.h"
#include "transport/HttpClientImpl.h"

#include <curl/curl.h>

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <cstdlib>

namespace rdasiolib {

namespace {

// The classic locale's white space; bytes of 0x80 and above never are.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::shared_ptr<HttpRequestImpl> HttpRequestImpl::Create(std::shared_ptr<HttpClientImpl> client,
                                                         std::shared_ptr<Strand> strand,
                                                         const std::optional<HttpRequestSettings>& settings)
{
    std::shared_ptr<Strand> deleterStrand = strand;
    std::shared_ptr<HttpRequestImpl> request(new HttpRequestImpl(std::move(client), std::move(strand), settings),
                                             [deleterStrand](HttpRequestImpl* impl) {
                                                 boost::asio::post(*deleterStrand, [impl] { impl->Delete(); });
                                             });
    request->m_self = request;
    return request;
}

HttpRequestImpl::HttpRequestImpl(std::shared_ptr<HttpClientImpl> client, std::shared_ptr<Strand> strand,
                                 const std::optional<HttpRequestSettings>& settings)
    : m_strand(std::move(strand)),
      m_client(std::move(client)),
      m_ownSettings(settings),
      m_retryTimer(m_strand->context()),
      m_created(rdplatform::MonotonicClock::now())
{
}

HttpRequestImpl::~HttpRequestImpl() = default;

void HttpRequestImpl::PostEnqueue(std::unique_ptr<HttpRequestImplParameters> parameters)
{
    std::shared_ptr<HttpRequestImpl> self(m_self);
    boost::asio::post(*m_strand, [self, parameters = std::shared_ptr<HttpRequestImplParameters>(std::move(parameters))] {
        self->Enqueue(std::make_unique<HttpRequestImplParameters>(std::move(*parameters)));
    });
}

void HttpRequestImpl::PostCancel()
{
    std::shared_ptr<HttpRequestImpl> self(m_self);
    boost::asio::post(*m_strand, [self] { self->InternalCancel(); });
}

void HttpRequestImpl::Enqueue(std::unique_ptr<HttpRequestImplParameters> parameters)
{
    if (GetState() != HttpRequestStatus::Inactive || !m_client) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"HttpRequestImpl::Enqueue: request was already cancelled (or started more than once), "
                              L"status = %1%") %
                   HttpRequestStatusName(GetState()));
        if (parameters->callbacks.onFinished) {
            bool retry = false;
            parameters->callbacks.onFinished(0, 0, false, retry, std::wstring());
        }
        return;
    }
    m_parameters = std::move(parameters);
    m_state = HttpRequestStatus::Enqueued;
    m_client->EnqueueRequest(m_self);
}

HttpRequestSettings HttpRequestImpl::RequestSettings() const
{
    if (m_ownSettings)
        return *m_ownSettings;
    return m_client->GetSettings();
}

void HttpRequestImpl::InternalStart()
{
    m_state = HttpRequestStatus::Running;
    const HttpClientSettings settings = m_client->GetSettings();
    m_transfer.reset();
    if (m_parameters->description.method == HttpMethod::Connect)
        m_transfer = std::make_unique<CurlEasy>(this, m_strand);
    else
        m_transfer = std::make_unique<CurlEasy>(this, m_client->GetCurlMulti());
    const HttpRequestSettings& requestSettings =
        m_ownSettings ? *m_ownSettings : static_cast<const HttpRequestSettings&>(settings);
    if (!m_transfer->Setup(settings, requestSettings, m_parameters->description)) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"HttpRequestImpl::InternalStart: CurlEasy::Setup failed: %1%") %
                                              rdhelper::Utf8ToWString(m_transfer->GetErrorBuffer()));
        Finish(HttpRequestStatus::HardFailed, std::wstring());
    }
}

HttpRequestImpl::HeaderLine HttpRequestImpl::ParseHeaderLine(const char* line, std::size_t length)
{
    if (length == 0 || line[0] == '\n' || line[0] == '\r')
        return {HeaderLine::EndOfBlock, {}, {}};
    if (IsSpace(line[0]))
        return {HeaderLine::Folded, {}, {}};
    for (std::size_t i = 0; i < length; ++i) {
        if (line[i] == ':') {
            std::size_t first = i + 1;
            while (first < length && IsSpace(line[first]))
                ++first;
            std::size_t last = length;
            while (last > first && IsSpace(line[last - 1]))
                --last;
            return {HeaderLine::Field, std::string(line, i), std::string(line + first, last - first)};
        }
        if (IsSpace(line[i]))
            return {HeaderLine::StatusLine, {}, {}};
    }
    return {HeaderLine::Invalid, {}, {}};
}

std::size_t HttpRequestImpl::CurlHeaderCallback(const char* line, std::size_t length)
{
    const HeaderLine parsed = ParseHeaderLine(line, length);
    if (parsed.kind == HeaderLine::EndOfBlock) {
        const std::optional<long> code = m_transfer ? m_transfer->GetResponseCode() : std::nullopt;
        if (!code)
            return 0;
        {
            std::lock_guard held(m_headerLock);
            m_headersComplete = true;
        }
        m_responseCode = static_cast<int32_t>(*code);
        return length;
    }
    if (m_headersNotified)
        return length;
    switch (parsed.kind) {
    case HeaderLine::Folded:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"HttpRequestImpl::CurlHeaderCallback(): header folding not supported in header line: "
                              L"'%s'") %
                   rdhelper::Utf8ToWString(std::string(line, length)));
        return 0;
    case HeaderLine::Field: {
        std::lock_guard held(m_headerLock);
        m_responseHeaders.Add(parsed.name, parsed.value);
        return length;
    }
    case HeaderLine::StatusLine:
        ClearResponseHeaders();
        return length;
    default:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"HttpRequestImpl::CurlHeaderCallback(): invalid header line: '%s'") %
                   rdhelper::Utf8ToWString(std::string(line, length)));
        return 0;
    }
}

void HttpRequestImpl::ClearResponseHeaders()
{
    std::lock_guard held(m_headerLock);
    m_responseHeaders.Clear();
    m_headersComplete = false;
}

void HttpRequestImpl::NotifyHeadersComplete()
{
    bool complete;
    {
        std::lock_guard held(m_headerLock);
        complete = m_headersComplete;
    }
    if (m_headersNotified || !complete)
        return;
    m_headersNotified = true;
    if (m_parameters && m_parameters->callbacks.onResponseHeaders)
        m_parameters->callbacks.onResponseHeaders();
}

bool HttpRequestImpl::CurlWriteCallback(boost::asio::const_buffer chunk)
{
    NotifyHeadersComplete();
    return !m_parameters || !m_parameters->callbacks.onResponseData || m_parameters->callbacks.onResponseData(chunk);
}

std::size_t HttpRequestImpl::CurlReadCallback(boost::asio::mutable_buffer buffer)
{
    if (!m_parameters || !m_parameters->read)
        return CURL_READFUNC_ABORT;
    const HttpRequest::RequestReadResponse answer = m_parameters->read(buffer);
    switch (answer.kind) {
    case HttpRequest::RequestReadKind::Data: return answer.count;
    case HttpRequest::RequestReadKind::Pause: return CURL_READFUNC_PAUSE;
    case HttpRequest::RequestReadKind::EndOfBody: return 0;
    case HttpRequest::RequestReadKind::Abort: return CURL_READFUNC_ABORT;
    }
    std::abort();
}

bool HttpRequestImpl::CurlRewindCallback()
{
    if (!m_parameters || !m_parameters->rewind) {
        RD_LOG(rdhelper::LogLevel::Error, L"HttpRequestImpl::CurlRewindCallback(): can't rewind without rewind callback");
        return false;
    }
    if (!m_parameters->rewind()) {
        RD_LOG(rdhelper::LogLevel::Error, L"HttpRequestImpl::CurlRewindCallback(): rewind failed");
        return false;
    }
    return true;
}

void HttpRequestImpl::CurlFinished(int curlCode)
{
    const bool isConnect = m_parameters && m_parameters->description.method == HttpMethod::Connect;
    if (isConnect)
        m_responseCode = static_cast<int32_t>(m_transfer->GetConnectCode().value_or(0));
    if (curlCode != CURLE_OK) {
        const std::wstring error = rdhelper::Utf8ToWString(m_transfer->GetErrorBuffer());
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"HttpRequestImpl::CurlFinished(): curl request failed: %1% (%2%), %3%") %
                   rdhelper::Utf8ToWString(curl_easy_strerror(static_cast<CURLcode>(curlCode))) % curlCode % error);
        Finish(HttpRequestStatus::Failed, error);
        return;
    }
    const int32_t code = GetResponseCode();
    if (isConnect && (code == 0 || (code >= 200 && code <= 299))) {
        std::optional<boost::asio::ip::tcp::socket> socket = m_transfer->ExtractConnectSocket();
        if (!socket)
            RD_LOG(rdhelper::LogLevel::Error, L"HttpRequestImpl::CurlFinished: CONNECT succeeded but couldn't extract socket");
        std::lock_guard held(m_socketLock);
        if (m_connectedSocket && m_connectedSocket->is_open()) {
            boost::system::error_code ignored;
            m_connectedSocket->close(ignored);
        }
        m_connectedSocket = std::move(socket);
    }
    Finish(HttpRequestStatus::Finished, std::wstring());
}

void HttpRequestImpl::Finish(HttpRequestStatus state, const std::wstring& error)
{
    if (IsFinalState(GetState()))
        return;
    if (m_transfer)
        m_transfer->ClearHandler();
    m_state = state;
    if (m_parameters) {
        uint64_t downloaded = 0;
        uint64_t uploaded = 0;
        if (m_transfer && m_parameters->callbacks.onFinished) {
            downloaded = m_transfer->GetDownloadSize().value_or(0);
            uploaded = m_transfer->GetUploadSize().value_or(0);
        }
        m_transfer.reset();
        if (state == HttpRequestStatus::Finished)
            NotifyHeadersComplete();
        m_retryTimer.Cancel();

        const HttpRequestSettings settings = RequestSettings();
        const auto age = std::chrono::duration_cast<HttpDuration>(rdplatform::MonotonicClock::now() - m_created);
        const bool mayRetry = (state == HttpRequestStatus::Finished || state == HttpRequestStatus::Failed) &&
                              settings.RetryPeriod > HttpDuration::zero() && age < settings.RetryPeriod;
        const bool late = age >= settings.LongRetryDelayAfter;
        bool retry = false;
        if (m_parameters->callbacks.onFinished)
            m_parameters->callbacks.onFinished(downloaded, uploaded, mayRetry, retry, error);
        if (mayRetry && retry) {
            ClearResponseHeaders();
            m_headersNotified = false;
            m_responseCode = 0;
            m_state = HttpRequestStatus::WaitForRetry;
            m_client->WaitForRetry(m_self);
            m_retryTimer.ExpiresAfter(std::chrono::duration_cast<rdhelper::CDeadlineTimer::Clock::duration>(
                late ? settings.LongRetryDelay : settings.RetryDelay));
            std::weak_ptr<HttpRequestImpl> weak = m_self;
            std::shared_ptr<Strand> strand = m_strand;
            m_retryTimer.AsyncWait([weak, strand](const boost::system::error_code& ec) {
                boost::asio::post(*strand, [weak, ec] {
                    if (auto self = weak.lock())
                        self->OnRetryTimer(ec);
                });
            });
            return;
        }
    }
    m_transfer.reset();
    if (m_client) {
        m_client->RequestDone(m_self);
        m_client.reset();
    }
    m_parameters.reset();
}

void HttpRequestImpl::OnRetryTimer(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted || GetState() != HttpRequestStatus::WaitForRetry)
        return;
    m_client->RetryDelayElapsed(m_self);
}

void HttpRequestImpl::Delete()
{
    if (GetState() != HttpRequestStatus::Inactive) {
        if (!IsFinalState(GetState()))
            RD_LOG(rdhelper::LogLevel::Error, L"HttpRequestImpl::Delete: request wasn't finished yet, cancelling");
        Finish(HttpRequestStatus::Cancelled, std::wstring());
    } else if (m_client) {
        m_client->RequestDone(m_self);
    }
    delete this;
}

std::vector<std::string> HttpRequestImpl::GetResponseHeaderValues(const std::string& name) const
{
    std::lock_guard held(m_headerLock);
    return m_responseHeaders.FindValues(name);
}

std::optional<boost::asio::ip::tcp::socket> HttpRequestImpl::TakeConnectedSocket()
{
    std::lock_guard held(m_socketLock);
    if (!m_connectedSocket)
        return std::nullopt;
    return std::optional<boost::asio::ip::tcp::socket>(std::move(*m_connectedSocket));
}

} // namespace rdasiolib
