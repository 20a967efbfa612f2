/*
 * Fetches pictures over HTTPS, starting before the system proxy is known. The first requests go
 * out directly as probes while a proxy lookup and a timer run beside them; a probe that gets no
 * answer is queued and sent once more when the lookup ends, the timer expires or another probe is
 * answered. Requests, proxy news and the stop are posted to one strand, which takes the place of a
 * lock around the mode and the queue. The outer object only forwards to a shared state that can
 * outlive it.
 */
#include "ui/account/AccountPictureDownload.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/WorkingProxyGUI.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "session/WorkingProxy.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "transport/HttpClient.h"
#include "transport/HttpResponseBuffer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace rdgui {

namespace {

using rdasiolib::HttpRequestStatus;
using ProbingCompletion =
    std::function<void(bool, const rdhelper::ByteArrayTuple&, const std::string&, HttpRequestStatus)>;

// Empty when there are no settings or the value can't be read; the failure is logged and doesn't
// reach the constructor that asks for it.
std::string PictureCaFile()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return {};
    try {
        return rdhelper::WStringToUtf8(settings->GetString(AccountPictureDownload::kCaPathSetting));
    } catch (const std::exception& e) {
        rdhelper::LogException(L"AccountPictureDownload: CA setting not readable", e);
        return {};
    }
}

rdasiolib::HttpClientSettings PictureClientSettings()
{
    rdasiolib::HttpClientSettings settings;
    settings.RetryDelay = std::chrono::seconds(10);
    settings.LongRetryDelay = std::chrono::seconds(60);
    settings.Timeout = std::chrono::seconds(30);
    settings.RetryPeriod = std::chrono::seconds(0);
    settings.LongRetryDelayAfter = std::chrono::seconds(120);
    // A redirect could lead to another address than the one the caller chose, so none is followed;
    // a 3xx answer counts as a failure below.
    settings.MaxRedirects = 0;
    settings.ConnectTimeout = std::chrono::seconds(30);
    settings.MaxRunningRequests = 2;
    settings.VerifyPeer = true;
    settings.CertificateAuthorityFile = PictureCaFile();
    // Picture addresses come from the server and other accounts: never plain HTTP.
    settings.HttpsOnly = true;
    return settings;
}

// Calls the completion with the status next to the success flag, because the two differ: a 404
// gives false with Finished, a broken connection false with another status. OnProbeFinished
// depends on that difference.
void PictureRequestStart(rdasiolib::HttpClient& client, const std::string& url, ProbingCompletion completion)
{
    const auto buffer = rdasiolib::HttpResponseBuffer::Create(AccountPictureDownload::kMaxPictureBytes);
    auto request = std::make_shared<rdasiolib::HttpRequest>(client.CreateRequest());
    rdasiolib::HttpRequest::Callbacks callbacks;
    callbacks.onResponseData = buffer->ResponseReceiveCallback();
    // The request holds its callbacks and this one holds the request until it ends: every request
    // ends, at the latest Cancelled when the client stops.
    callbacks.onFinished = [buffer, request, completion = std::move(completion)](uint64_t, uint64_t, bool,
                                                                                         bool& retry,
                                                                                         const std::wstring&) mutable {
        retry = false;
        const HttpRequestStatus state = request->GetState();
        const int32_t code = request->GetResponseCode();
        std::vector<std::string> types = request->GetResponseHeaderValues(AccountPictureDownload::kMimeTypeHeader);
        // Ends the cycle between the request and its own callback. State, code and headers have to
        // be read before this.
        request.reset();
        if (state == HttpRequestStatus::Finished && code >= 200 && code <= 299) {
            const auto [length, bytes] = buffer->GetData();
            // An empty body with a 2xx code is still a success, with data of length 0; a missing
            // type header gives an empty MIME type.
            rdhelper::ByteArrayTuple data = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(length));
            if (length)
                std::copy(bytes.get(), bytes.get() + length, data.data.get());
            completion(true, data, types.empty() ? std::string() : types.front(), state);
        } else {
            completion(false, {}, {}, state);
        }
    };
    request->Start(url, std::move(callbacks), rdasiolib::HttpHeaders{});
}

} // namespace

// Works only when owned by a shared_ptr, since its handlers are built from weak_from_this and
// shared_from_this.
class AccountPictureDownload::InternalState : public std::enable_shared_from_this<InternalState> {
public:
    explicit InternalState(boost::asio::io_context& service)
        : m_strand(std::make_shared<rdasiolib::HttpClient::Strand>(service)),
          m_client(rdasiolib::HttpClient::Create(m_strand, PictureClientSettings())), m_proxyTimer(service)
    {
    }

    // Can't be part of the constructor: weak_from_this is still empty there, and both handlers
    // would find nothing to lock. They hold the strand themselves, so that they can post even
    // after the state is gone.
    void WaitForProxy()
    {
        const std::weak_ptr<InternalState> weak = weak_from_this();
        m_proxyTimer.ExpiresAfter(kProxyWait);
        m_proxyTimer.AsyncWait([weak, strand = m_strand](const boost::system::error_code& error) {
            boost::asio::post(*strand, [weak, error] {
                if (const auto self = weak.lock())
                    self->ProxyTimeoutCallback(error);
            });
        });
        m_workingProxy = WorkingProxyGUI::CreateWorkingProxy();
        m_workingProxy->Query([weak, strand = m_strand] {
            boost::asio::post(*strand, [weak] {
                if (const auto self = weak.lock())
                    self->OnProxyChanged();
            });
        });
    }

    // Without a completion nothing is fetched. An empty URL fails on the caller's thread before
    // this returns; other requests are answered later, so a caller must cope with both.
    void DownloadPicture(const std::string& url, PictureDownloadCompletion completion)
    {
        if (!completion)
            return;
        if (url.empty()) {
            completion(false, {}, {});
            return;
        }
        boost::asio::post(*m_strand, [self = shared_from_this(), url, completion = std::move(completion)]() mutable {
            self->OnDownloadRequested(url, std::move(completion));
        });
    }

    void Stop()
    {
        // Holds the state strongly, as the owner drops its reference right after this call. The
        // mode changes first, so that a probe cancelled below or late proxy news can't start
        // another request.
        boost::asio::post(*m_strand, [self = shared_from_this()] {
            self->m_mode = Stopped;
            self->m_proxyTimer.Cancel();
            std::vector<std::pair<std::string, PictureDownloadCompletion>> pending;
            pending.swap(self->m_pending);
            for (auto& [url, completion] : pending)
                completion(false, {}, {});
            self->m_client.CancelAllRequests();
        });
    }

private:
    void OnDownloadRequested(const std::string& url, PictureDownloadCompletion completion)
    {
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"Thread: %1%") % kThreadLabel);
        switch (m_mode) {
        case Initial: {
            // The client belongs to the state, so a strong reference in the callback would let the
            // state keep itself alive during the request. If the state is gone, the caller still
            // gets its answer, a failure.
            const std::weak_ptr<InternalState> weak = weak_from_this();
            PictureRequestStart(m_client, url,
                                [weak, url, completion](bool success, const rdhelper::ByteArrayTuple& data,
                                                        const std::string& mimeType, HttpRequestStatus status) {
                                    if (const auto self = weak.lock())
                                        self->OnProbeFinished(url, completion, success, data, mimeType, status);
                                    else
                                        completion(false, {}, {});
                                });
            break;
        }
        case WaitingForProxy:
            m_pending.emplace_back(url, std::move(completion));
            break;
        case ProxyKnown:
            StartDownload(url, std::move(completion));
            break;
        case Stopped:
            completion(false, {}, {});
            break;
        }
    }

    // Decides by the mode at the end of the probe, which may differ from that at its start.
    // Example: A and B probe together; A fails to connect and is queued, then B gets a 404. B is
    // reported as failed, but the direct way works, so A is sent again at once.
    void OnProbeFinished(const std::string& url, const PictureDownloadCompletion& completion, bool success,
                         const rdhelper::ByteArrayTuple& data, const std::string& mimeType, HttpRequestStatus status)
    {
        if (status == HttpRequestStatus::Cancelled) {
            completion(false, {}, {});
            return;
        }
        if (status == HttpRequestStatus::Finished) {
            completion(success, data, mimeType);
            // An answer proves that the direct way works.
            StartPendingDownloads();
            return;
        }
        switch (m_mode) {
        case Initial:
            m_mode = WaitingForProxy;
            [[fallthrough]];
        case WaitingForProxy:
            m_pending.emplace_back(url, completion);
            break;
        // The wait ended while the probe was running, so the second try starts without queueing.
        case ProxyKnown:
            StartDownload(url, completion);
            break;
        case Stopped:
            completion(false, {}, {});
            break;
        }
    }

    // The last try for a URL: whatever its outcome, it goes to the caller and isn't queued again.
    void StartDownload(const std::string& url, PictureDownloadCompletion completion)
    {
        PictureRequestStart(m_client, url,
                            [completion = std::move(completion)](bool success, const rdhelper::ByteArrayTuple& data,
                                                                 const std::string& mimeType, HttpRequestStatus) {
                                completion(success, data, mimeType);
                            });
    }

    void OnProxyChanged()
    {
        // Set before the queue is started, or the waiting requests would leave without the proxy.
        m_client.SetProxy(m_workingProxy ? m_workingProxy->GetProxyOptions() : std::nullopt);
        m_proxyTimer.Cancel();
        StartPendingDownloads();
    }

    void ProxyTimeoutCallback(const boost::system::error_code& error)
    {
        // Cancelling the timer, on proxy news or on stop, also ends the wait, with an error; only
        // a real expiry goes on.
        if (error)
            return;
        if (!m_pending.empty())
            RD_LOG(rdhelper::LogLevel::Warning,
                   L"AccountPictureDownload::InternalState::ProxyTimeoutCallback: time out on wait for proxy setting");
        StartPendingDownloads();
    }

    // Ends the waiting for good, whether a proxy was found or not. Stopped is final and isn't
    // overwritten. A second call, such as proxy news after the timeout, finds the queue empty and
    // starts nothing.
    void StartPendingDownloads()
    {
        if (m_mode == Stopped)
            return;
        m_mode = ProxyKnown;
        std::vector<std::pair<std::string, PictureDownloadCompletion>> pending;
        pending.swap(m_pending);
        for (auto& [url, completion] : pending)
            StartDownload(url, std::move(completion));
    }

    // Must stay declared before m_client, which is built from it: members are initialised in the
    // order of declaration.
    std::shared_ptr<rdasiolib::HttpClient::Strand> m_strand;
    rdasiolib::HttpClient m_client;
    Mode m_mode = Initial;
    std::shared_ptr<rdclientbase::WorkingProxy> m_workingProxy;
    rdhelper::CDeadlineTimer m_proxyTimer;
    // Holds entries only while the mode is WaitingForProxy; leaving that mode empties it, by
    // starting the requests or by failing them.
    std::vector<std::pair<std::string, PictureDownloadCompletion>> m_pending;
};

// Without an I/O service there is no state, and each download fails at once in DownloadPicture.
AccountPictureDownload::AccountPictureDownload()
{
    if (boost::asio::io_context* service = rdhelper::CIOService::GetIOService()) {
        m_state = std::make_shared<InternalState>(*service);
        m_state->WaitForProxy();
    }
}

// Doesn't wait for the stop: open completions are still called with a failure, possibly after this
// object is gone, so they must not use it.
AccountPictureDownload::~AccountPictureDownload()
{
    if (m_state)
        m_state->Stop();
}

void AccountPictureDownload::DownloadPicture(const std::string& url, PictureDownloadCompletion completion)
{
    if (m_state)
        m_state->DownloadPicture(url, std::move(completion));
    else if (completion)
        completion(false, {}, {});
}

} // namespace rdgui
