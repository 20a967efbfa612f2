#include "transport/HttpDownload.h"

#include "core/Logging.h"
#include "core/TextConversion.h"

#include <boost/format.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace rdasiolib {

namespace {

constexpr int32_t kStatusOk = 200;

// A hidden name beside the target, so that the rename stays within one file system.
std::string TemporaryTemplate(const std::string& path)
{
    const std::filesystem::path target(path);
    std::string name = ".";
    name += target.filename().string();
    name += ".download-XXXXXX";
    return (target.parent_path() / name).string();
}

} // namespace

std::shared_ptr<HttpDownload> HttpDownload::Create(HttpRequest& request, const std::string& path)
{
    return std::shared_ptr<HttpDownload>(new HttpDownload(request, path));
}

HttpDownload::HttpDownload(HttpRequest& request, const std::string& path) : m_request(request), m_path(path)
{
    std::string name = TemporaryTemplate(path);
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) {
        m_temporaryPath = name;
        m_file = ::fdopen(fd, "wb");
        if (!m_file) {
            ::close(fd);
            ::unlink(name.c_str());
        }
    }
    if (!m_file) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"HttpDownload::Open(): failed to open %1%") % rdhelper::Utf8ToWString(path));
        m_request.reset();
        m_finished.Set(rdhelper::CEvent::Signalled, true);
    }
}

HttpDownload::~HttpDownload()
{
    Cancel();
    Finish(false);
    m_finished.Wait(rdhelper::CEvent::NoTimeout);
}

void HttpDownload::Start(const std::string& url, FinishedCallback finished, const HttpHeaders& headers)
{
    m_finishedCallback = std::move(finished);
    std::optional<HttpRequest> request;
    {
        std::lock_guard held(m_requestLock);
        request = m_request;
    }
    if (!request) {
        FinishedCallback callback = std::move(m_finishedCallback);
        m_finishedCallback = nullptr;
        if (callback)
            callback(false);
        return;
    }
    std::weak_ptr<HttpDownload> weak = weak_from_this();
    HttpRequest::Callbacks callbacks;
    callbacks.onResponseData = [weak](boost::asio::const_buffer chunk) {
        if (auto self = weak.lock())
            self->ReceiveHandler(chunk);
    };
    callbacks.onFinished = [weak](uint64_t, uint64_t, bool, bool&, const std::wstring&) {
        if (auto self = weak.lock())
            self->FinishedHandler();
    };
    request->Start(url, std::move(callbacks), headers);
}

void HttpDownload::Cancel()
{
    std::lock_guard held(m_requestLock);
    if (m_request)
        m_request->Cancel();
}

void HttpDownload::ReceiveHandler(boost::asio::const_buffer chunk)
{
    if (m_responseCode == 0) {
        std::lock_guard held(m_requestLock);
        if (!m_request)
            return;
        m_responseCode = m_request->GetResponseCode();
    }
    if (m_responseCode != kStatusOk) {
        Cancel();
        Finish(false);
        return;
    }
    bool written;
    {
        std::lock_guard held(m_fileLock);
        if (!m_file)
            return;
        written = std::fwrite(chunk.data(), 1, chunk.size(), m_file) == chunk.size();
    }
    if (written) {
        m_bytesWritten += chunk.size();
        if (m_progress)
            m_progress(m_bytesWritten);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"HttpDownload::ReceiveHandler(): write() failed for chunk of length %1% at position %2%") %
               chunk.size() % m_bytesWritten);
    Cancel();
    Finish(false);
}

void HttpDownload::FinishedHandler()
{
    bool success;
    {
        std::lock_guard held(m_requestLock);
        if (!m_request)
            return;
        if (m_responseCode == 0)
            m_responseCode = m_request->GetResponseCode();
        success = m_request->GetState() == HttpRequestStatus::Finished && m_responseCode == kStatusOk;
    }
    Finish(success);
}

bool HttpDownload::CloseFile()
{
    std::lock_guard held(m_fileLock);
    if (!m_file)
        return false;
    const bool flushed = std::fflush(m_file) == 0;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    return flushed && closed;
}

void HttpDownload::Finish(bool success)
{
    {
        std::lock_guard held(m_requestLock);
        if (!m_request)
            return;
        m_request.reset();
    }
    // Bytes lost at the last flush (a full disk) make the file incomplete.
    if (!CloseFile() && success) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"HttpDownload::Finish(): closing %1% failed: %2%") %
                   rdhelper::Utf8ToWString(m_temporaryPath) % rdhelper::Utf8ToWString(std::strerror(errno)));
        success = false;
    }
    std::error_code error;
    if (success) {
        std::filesystem::rename(m_temporaryPath, m_path, error);
        if (error) {
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"HttpDownload::Finish(): renaming %1% to %2% failed: %3%") %
                                                  rdhelper::Utf8ToWString(m_temporaryPath) %
                                                  rdhelper::Utf8ToWString(m_path) %
                                                  rdhelper::Utf8ToWString(error.message()));
            success = false;
        }
    }
    if (!success) {
        std::filesystem::remove(m_temporaryPath, error);
        if (error)
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"HttpDownload::Finish(): removing %1% failed: %2%") %
                                                  rdhelper::Utf8ToWString(m_temporaryPath) %
                                                  rdhelper::Utf8ToWString(error.message()));
    }
    FinishedCallback callback = std::move(m_finishedCallback);
    m_finishedCallback = nullptr;
    if (callback)
        callback(success);
    m_finished.Set(rdhelper::CEvent::Signalled, true);
}

} // namespace rdasiolib
