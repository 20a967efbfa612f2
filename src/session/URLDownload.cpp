#include "session/URLDownload.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "transport/HttpClient.h"
#include "transport/HttpRequest.h"

#include <boost/format.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <future>
#include <ostream>
#include <sstream>

namespace rdclientbase {

namespace {

// Redirects are followed, as the platform's URL loading does.
constexpr int32_t kMaxRedirects = 10;
// Beyond the transfer's own limit, how long the caller waits for the client to report the end.
constexpr std::chrono::seconds kReportGrace{10};
constexpr mode_t kNewFileMode = 0644;

bool IsSuccessStatus(int32_t status)
{
    return status >= 200 && status <= 299;
}

// Runs one GET and hands each chunk of a 2xx body to the sink (on the client's strand); true when
// the transfer completed with a 2xx status and the sink took every chunk.
bool Fetch(const std::wstring& url, int32_t timeoutSeconds, int32_t* statusCode, const DownloadOptions& options,
           std::function<bool(const char*, size_t)> sink)
{
    if (statusCode)
        *statusCode = 0;
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return false;
    rdasiolib::HttpRequestSettings settings;
    settings.Timeout = std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 0);
    settings.MaxRedirects = kMaxRedirects;
    rdasiolib::HttpClientSettings clientSettings;
    clientSettings.Proxy = options.proxy;
    clientSettings.CertificateAuthorityFile = options.certificateAuthorityFile;
    rdasiolib::HttpClient client = rdasiolib::HttpClient::Create(*service, clientSettings);
    rdasiolib::HttpRequest request = client.CreateRequest(settings);

    struct Outcome {
        int32_t status = 0;
        bool complete = false;
        bool refused = false;
    };
    auto done = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> finished = done->get_future();
    // The sink refers to the caller's frame: once the caller has given up, no chunk reaches it.
    struct Gate {
        std::mutex lock;
        bool open = true;
        bool refused = false;
    };
    auto gate = std::make_shared<Gate>();

    rdasiolib::HttpRequest::Callbacks callbacks;
    callbacks.onResponseData = [request, sink, gate](boost::asio::const_buffer chunk) {
        if (!IsSuccessStatus(request.GetResponseCode()))
            return true;
        std::lock_guard held(gate->lock);
        if (gate->open && sink(static_cast<const char*>(chunk.data()), chunk.size()))
            return true;
        gate->refused = true;
        return false;
    };
    callbacks.onFinished = [request, done, gate](uint64_t, uint64_t, bool, bool&, const std::wstring&) {
        std::lock_guard held(gate->lock);
        done->set_value({request.GetResponseCode(), request.GetState() == rdasiolib::HttpRequestStatus::Finished,
                         gate->refused});
    };
    request.Start(rdhelper::WStringToUtf8(url), std::move(callbacks), {});

    Outcome outcome;
    if (timeoutSeconds > 0 &&
        finished.wait_for(std::chrono::seconds(timeoutSeconds) + kReportGrace) != std::future_status::ready) {
        {
            std::lock_guard held(gate->lock);
            gate->open = false;
        }
        request.Cancel();
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"DownloadURL: no answer for %1%") % url);
        return false;
    }
    outcome = finished.get();
    if (statusCode)
        *statusCode = outcome.status;
    return outcome.complete && !outcome.refused && IsSuccessStatus(outcome.status);
}

// ".<name>.download-XXXXXX" beside the target, so that the rename stays within one file system.
std::string TemporaryTemplate(const std::filesystem::path& target)
{
    std::string name = ".";
    name += target.filename().string();
    name += ".download-XXXXXX";
    return (target.parent_path() / name).string();
}

// Whether `size` more bytes stay within the bound; logs the download that passes it.
bool WithinBound(const std::wstring& url, const DownloadOptions& options, uint64_t& taken, size_t size)
{
    const uint64_t bound = std::min(options.maxBytes, kMaxDownloadBytes);
    if (size > bound - taken) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DownloadURL: %1% sends more than %2% bytes; refused") % url % bound);
        return false;
    }
    taken += size;
    return true;
}

} // namespace

bool DownloadURL(const std::wstring& url, std::ostream& out, int32_t timeoutSeconds, int32_t* statusCode,
                 const DownloadOptions& options)
{
    std::string body;
    uint64_t taken = 0;
    const bool ok = Fetch(url, timeoutSeconds, statusCode, options, [&](const char* data, size_t size) {
        if (!WithinBound(url, options, taken, size))
            return false;
        body.append(data, size);
        return true;
    });
    if (!ok)
        return true;
    out.write(body.data(), std::streamsize(body.size()));
    return !out;
}

bool LoadURLToString(const std::wstring& url, std::string& text, int32_t timeoutSeconds, int32_t* statusCode,
                     const DownloadOptions& options)
{
    std::ostringstream received;
    if (DownloadURL(url, received, timeoutSeconds, statusCode, options))
        return true;
    text = received.str();
    return false;
}

bool LoadFileFromURL(const std::wstring& url, const std::wstring& path, int32_t timeoutSeconds, int32_t* statusCode,
                     const DownloadOptions& options)
{
    const std::filesystem::path target(rdhelper::WStringToUtf8(path));
    std::string temporary = TemporaryTemplate(target);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        if (statusCode)
            *statusCode = 0;
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"LoadFileFromURL: Failed to open stream onto %1%") % path);
        return true;
    }
    // The replacement keeps the permissions of the file it replaces. A link in the target's place
    // is replaced, not what it points to, whose mode is no business of this file; and what comes
    // from a server never becomes set-user or set-group.
    struct stat existing {};
    const bool plainFile = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    ::fchmod(fd, plainFile ? (existing.st_mode & 0777) : kNewFileMode);

    bool written = true;
    uint64_t taken = 0;
    bool ok = Fetch(url, timeoutSeconds, statusCode, options, [&, fd](const char* data, size_t size) {
        if (!WithinBound(url, options, taken, size))
            return false;
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                written = false;
                return false;
            }
            data += n;
            size -= size_t(n);
        }
        return true;
    });
    ok = ok && written && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    std::error_code error;
    if (ok) {
        std::filesystem::rename(temporary, target, error);
        if (error) {
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"LoadFileFromURL: renaming onto %1% failed: %2%") % path %
                                                  rdhelper::Utf8ToWString(error.message()));
            ok = false;
        }
    }
    if (!ok)
        std::filesystem::remove(temporary, error);
    return !ok;
}

} // namespace rdclientbase
