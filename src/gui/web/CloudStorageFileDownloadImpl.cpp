#include "gui/web/CloudStorageFileDownloadImpl.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/CloudStorageFileInfo.h"
#include "gui/shell/WorkingProxyGUI.h"
#include "ipc/CIOService.h"
#include "session/HelperFuncs.h"
#include "session/WorkingProxy.h"
#include "transport/HttpClient.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <curl/curl.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

namespace rdgui::CloudStorage {

using rdasiolib::HttpRequestStatus;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;

namespace {

constexpr std::size_t kLoggedLength = 512;

std::wstring Shown(const std::wstring& text) { return rdclientbase::HelperFuncs::LogField(text, kLoggedLength); }

// An address as the log shows it: without its query and fragment, where a provider's signed link
// carries its credentials.
std::wstring ShownAddress(const std::wstring& url) { return Shown(url.substr(0, url.find_first_of(L"?#"))); }

// The status names of the failure line; a request that ended otherwise is "Unknown".
const wchar_t* StatusName(HttpRequestStatus status)
{
    switch (status) {
    case HttpRequestStatus::Inactive:
    case HttpRequestStatus::WaitForRetry:
    case HttpRequestStatus::Enqueued:
    case HttpRequestStatus::Running:
    case HttpRequestStatus::HardFailed:
    case HttpRequestStatus::Failed:
        return rdasiolib::HttpRequestStatusName(status);
    default:
        return L"Unknown";
    }
}

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value)
        return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

uint64_t FolderFreeSpace(const std::string& folder)
{
    struct statvfs counts {};
    if (::statvfs(folder.c_str(), &counts) != 0)
        return 0;
    return uint64_t(counts.f_bavail) * uint64_t(counts.f_frsize);
}

bool WriteAll(int fd, const uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace

CloudStorageFileDownloadImpl::CloudStorageFileDownloadImpl(
    const std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileInfo>& file, const CloudDownloadPolicy& policy)
    : CloudStorageFileDownload(file), m_policy(policy)
{
    rdasiolib::HttpClientSettings settings;
    // The client holds a redirect to https but not to a host: with a list of hosts none is
    // followed, since its target could name any host.
    settings.MaxRedirects = policy.allowedHosts.empty() ? kMaxRedirects : 0;
    settings.ConnectTimeout = std::chrono::seconds(kConnectTimeoutSeconds);
    settings.VerifyPeer = true;
    settings.HttpsOnly = true;
    settings.CertificateAuthorityFile = policy.certificateAuthorityFile;
    m_client = std::make_unique<rdasiolib::HttpClient>(
        rdasiolib::HttpClient::Create(*rdhelper::CIOService::GetIOService(), settings));
}

CloudStorageFileDownloadImpl::~CloudStorageFileDownloadImpl()
{
    if (m_request)
        m_request->Cancel();
    CloseTemporary(false);
}

void CloudStorageFileDownloadImpl::Init()
{
    const std::weak_ptr<CloudStorageFileDownloadImpl> weak =
        std::static_pointer_cast<CloudStorageFileDownloadImpl>(shared_from_this());
    m_workingProxy = rdgui::WorkingProxyGUI::CreateWorkingProxy();
    m_workingProxy->Query([weak] {
        if (const auto self = weak.lock())
            self->m_client->SetProxy(self->m_workingProxy->GetProxyOptions());
    });
}

bool CloudStorageFileDownloadImpl::IsAllowedUrl(const std::string& text, const CloudDownloadPolicy& policy)
{
    CURLU* url = curl_url();
    if (!url)
        return false;
    bool allowed = false;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        const auto scheme = UrlPart(url, CURLUPART_SCHEME);
        const auto host = UrlPart(url, CURLUPART_HOST);
        allowed = scheme && boost::iequals(*scheme, "https") && host && !host->empty();
        if (allowed && !policy.allowedHosts.empty())
            allowed = std::any_of(policy.allowedHosts.begin(), policy.allowedHosts.end(),
                                  [&](const std::string& listed) { return boost::iequals(listed, *host); });
    }
    curl_url_cleanup(url);
    return allowed;
}

void CloudStorageFileDownloadImpl::StartTransfer()
{
    const auto file = LockFile();
    if (!file)
        return;
    const std::string url = rdhelper::WStringToUtf8(file->GetDownloadUrl());
    m_description = (boost::wformat(L"FileName: %1% FileID: %2%") % Shown(file->GetFileName()) % file->GetID()).str();
    m_size = file->GetFileSize();
    m_target = file->GetLocalPath();
    if (!IsAllowedUrl(url, m_policy)) {
        RD_LOG(Error, boost::wformat(L"CloudStorageFileDownload: Download(%1%) refused: %2% is no https address of an allowed "
                                     L"host") %
                          m_description % ShownAddress(file->GetDownloadUrl()));
        OnCanceled();
        return;
    }
    const std::filesystem::path target(m_target);
    if (m_size > m_policy.maxFileSize) {
        RD_LOG(Error, boost::wformat(L"CloudStorageFileDownload: Download(%1%) refused: %2% bytes are more than the %3% "
                                     L"allowed") %
                          m_description % m_size % m_policy.maxFileSize);
        OnCanceled();
        return;
    }
    const std::string folder = target.parent_path().string();
    const uint64_t free = m_policy.freeSpace ? m_policy.freeSpace(folder) : FolderFreeSpace(folder);
    if (m_size > free) {
        RD_LOG(Error, boost::wformat(L"CloudStorageFileDownload: Download(%1%) refused: %2% bytes do not fit into the "
                                     L"%3% bytes free") %
                          m_description % m_size % free);
        OnCanceled();
        return;
    }
    // A private file beside the target, made here so that no name in the folder is taken over.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) {
        RD_LOG(Error, boost::wformat(L"CloudStorageFileDownload: Download(%1%) has no file to write: %2%") % m_description %
                          Shown(rdhelper::Utf8ToWString(pattern)));
        OnCanceled();
        return;
    }
    m_temporary = pattern;

    // Weak: the request is this object's, and a download its controller dropped ends with it.
    const std::weak_ptr<CloudStorageFileDownloadImpl> weak =
        std::static_pointer_cast<CloudStorageFileDownloadImpl>(shared_from_this());
    rdasiolib::HttpRequest::Callbacks callbacks;
    callbacks.onResponseData = [weak](boost::asio::const_buffer chunk) {
        const auto self = weak.lock();
        if (!self)
            return false;
        self->OnChunk(chunk.data(), chunk.size());
        return !self->m_tooLong && !self->m_writeFailed;
    };
    callbacks.onFinished = [weak](uint64_t, uint64_t, bool, bool& retry, const std::wstring&) {
        retry = false;
        if (const auto self = weak.lock())
            self->OnRequestFinished();
    };
    std::lock_guard lock(m_lock);
    m_request = std::make_unique<rdasiolib::HttpRequest>(m_client->CreateRequest());
    m_request->Start(url, std::move(callbacks), {});
}

void CloudStorageFileDownloadImpl::OnChunk(const void* data, std::size_t size)
{
    // More than announced is never taken: what a partner announced is what we agreed to hold.
    const uint64_t room = m_size - m_received;
    if (size > room) {
        m_tooLong = true;
        size = std::size_t(room);
    }
    if (size > 0 && !WriteAll(m_fd, static_cast<const uint8_t*>(data), size)) {
        m_writeFailed = true;
        return;
    }
    m_received += size;
    if (m_size > 0 && m_received > 0)
        OnProgress(int32_t(m_received * 100 / m_size));
}

void CloudStorageFileDownloadImpl::OnRequestFinished()
{
    HttpRequestStatus status;
    int32_t code;
    {
        std::lock_guard lock(m_lock);
        status = m_request->GetState();
        code = m_request->GetResponseCode();
    }
    if (status == HttpRequestStatus::Cancelled && !m_tooLong && !m_writeFailed) {
        RD_LOG(Info, boost::wformat(L"CloudStorageFileDownload: Download(%1%) was canceled.") % m_description);
        Fail();
        return;
    }
    const bool whole = status == HttpRequestStatus::Finished && code >= 200 && code < 300 && !m_tooLong &&
                       !m_writeFailed && m_received == m_size;
    if (!whole) {
        RD_LOG(Error, boost::wformat(L"CloudStorageFileDownload: Download(%1%) was not success with HttpRequestStatus(%2%) "
                                     L"and ResponseCode(%3%)") %
                          m_description % StatusName(status) % code);
        if (m_tooLong)
            RD_LOG(Error, boost::wformat(L"CloudStorageFileDownload: Download(%1%) sent more than its %2% bytes") %
                              m_description % m_size);
        Fail();
        return;
    }
    CloseTemporary(true);
    std::error_code error;
    if (m_writeFailed)
        error = std::make_error_code(std::errc::io_error);
    else
        std::filesystem::rename(m_temporary, m_target, error);
    if (error) {
        RD_LOG(Error, boost::wformat(L"CloudStorageFileDownload: Download(%1%) could not be stored: %2%") % m_description %
                          rdhelper::Utf8ToWString(error.message()));
        std::filesystem::remove(m_temporary, error);
        OnCanceled();
        return;
    }
    m_temporary.clear();
    OnFinished();
}

void CloudStorageFileDownloadImpl::Fail()
{
    CloseTemporary(false);
    OnCanceled();
}

void CloudStorageFileDownloadImpl::CloseTemporary(bool keep)
{
    if (m_fd >= 0) {
        if (::close(m_fd) != 0 && keep)
            m_writeFailed = true;
        m_fd = -1;
    }
    if (!keep && !m_temporary.empty()) {
        std::error_code error;
        std::filesystem::remove(m_temporary, error);
        m_temporary.clear();
    }
}

void CloudStorageFileDownloadImpl::Cancel()
{
    std::lock_guard lock(m_lock);
    if (m_request)
        m_request->Cancel();
}

std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileDownload> CloudStorageFileDownloadFactoryImpl::CreateDownload(
    const std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileInfo>& file)
{
    auto download = std::make_shared<CloudStorageFileDownloadImpl>(file, m_policy);
    download->Init();
    return download;
}

} // namespace rdgui::CloudStorage
