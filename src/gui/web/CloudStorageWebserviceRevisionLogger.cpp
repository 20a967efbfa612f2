#include "gui/web/CloudStorageWebserviceRevisionLogger.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/web/CloudStorageFileDownloadImpl.h"
#include "ipc/CIOService.h"
#include "session/HelperFuncs.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "transport/HttpClient.h"
#include "transport/HttpResponseBuffer.h"

#include <boost/format.hpp>

namespace rdgui::CloudStorage {

namespace {

constexpr auto kRevisionTimeout = std::chrono::seconds(30);

bool TestServiceSetting()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdshared::UserSettingsKeys::CloudStorageTestWebservice);
}

void LogRevision(std::string text, bool testService)
{
    text = text.substr(0, text.find_first_of("\r\n"));
    const std::wstring revision = rdclientbase::HelperFuncs::LogField(
        rdhelper::Utf8ToWString(text), CloudStorageWebserviceRevisionLogger::kMaxLoggedLength);
    if (testService)
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CloudStorageServiceRevision: %1% TestService") % revision);
    else
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CloudStorageServiceRevision: %1%") % revision);
}

} // namespace

CloudStorageWebserviceRevisionLogger::CloudStorageWebserviceRevisionLogger() : CloudStorageWebserviceRevisionLogger(Links{})
{
}

CloudStorageWebserviceRevisionLogger::CloudStorageWebserviceRevisionLogger(Links links) : m_links(std::move(links))
{
    // The download's client, with a time-out and without redirects.
    rdasiolib::HttpClientSettings settings;
    settings.Timeout = kRevisionTimeout;
    settings.MaxRedirects = 0;
    settings.ConnectTimeout = std::chrono::seconds(CloudStorageFileDownloadImpl::kConnectTimeoutSeconds);
    settings.VerifyPeer = true;
    settings.HttpsOnly = true;
    settings.CertificateAuthorityFile = m_links.certificateAuthorityFile;
    m_client = std::make_unique<rdasiolib::HttpClient>(
        rdasiolib::HttpClient::Create(*rdhelper::CIOService::GetIOService(), settings));
}

CloudStorageWebserviceRevisionLogger::~CloudStorageWebserviceRevisionLogger()
{
    if (m_client)
        m_client->CancelAllRequests();
}

void CloudStorageWebserviceRevisionLogger::LogCloudStorageWebserviceRevisionAsync()
{
    const bool testService = m_links.testService ? m_links.testService() : TestServiceSetting();
    const std::string& url = testService ? m_links.testUrl : m_links.productionUrl;
    const auto buffer = rdasiolib::HttpResponseBuffer::Create(kMaxRevisionBytes);
    auto request = std::make_shared<rdasiolib::HttpRequest>(m_client->CreateRequest());
    rdasiolib::HttpRequest::Callbacks callbacks;
    callbacks.onResponseData = buffer->ResponseReceiveCallback();
    // The request holds its callbacks; the completion lets it go.
    callbacks.onFinished = [request, buffer, testService, completed = m_links.completed](
                               uint64_t, uint64_t, bool, bool& retry, const std::wstring&) mutable {
        retry = false;
        const auto held = std::move(request);
        const std::vector<std::string> types = held->GetResponseHeaderValues("Content-Type");
        if (held->GetState() == rdasiolib::HttpRequestStatus::Finished && held->GetResponseCode() == 200 &&
            !types.empty() && types.front() == "text/plain")
            LogRevision(buffer->GetString(), testService);
        if (completed)
            completed();
    };
    request->Start(url, std::move(callbacks), {});
}

} // namespace rdgui::CloudStorage
