// The cloud-storage picker: a browser window on the cloud-storage web service's page, whose five
// commands below "/rondelmark_internal/cloudstorage" are answered in-process by the web service,
// and which reports a new connection and the chosen files through its two signals. The file box
// makes one per opening and a new one once the window has closed. Main thread, except Reload, Show
// and Close, which post their work there.
#pragma once

#include "gui/web/CloudStorageWebService.h"
#include "gui/web/ICloudFilePickerWindow.h"
#include "ui/browser/IBrowserUIController.h"

#include <boost/signals2/signal.hpp>

#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace rdgui::BrowserUI {
class WebViewWindowController;
}

namespace rdgui::CloudStorage {

namespace picker {
const wchar_t* const kInternalSegment = L"/rondelmark_internal";
const wchar_t* const kCloudStorageSegment = L"/cloudstorage";
} // namespace picker

struct CloudStoragePickerSettings {
    // The page of the web service; only its https origin gets answers to the commands.
    std::wstring serviceAddress;
    std::wstring language;
    std::wstring windowTitle;
    // The providers whose files the file box takes, and the origins of their sign-in pages, where
    // the window may go besides the service.
    std::vector<std::wstring> providers;
    std::vector<std::wstring> providerOrigins;
    // A PEM authority trusted for the pages besides the system's; empty: the "WebCaPath" setting.
    std::wstring trustedAuthorityFile;

    // The product's texts and providers.
    static CloudStoragePickerSettings Product();
};

// Answers the five commands through the web service.
class CloudStorageRequestHandlerFactory : public BrowserUI::IHttpRequestHandlerFactory {
public:
    CloudStorageRequestHandlerFactory(CloudStorageWebService::TextCallback authenticationChanged,
                                      CloudStorageWebService::TextCallback filesSelected,
                                      std::function<void()> cancel);

    std::shared_ptr<BrowserUI::IHttpRequestHandler> CreateHandler(const wchar_t* path,
                                                                  const BrowserUI::SRequestInfo& request) override;

    void SetAuthenticationData(const std::wstring& data) { m_service.SetAuthenticationData(data); }
    const std::wstring& GetAuthenticationData() const { return m_service.GetAuthenticationData(); }

private:
    CloudStorageWebService m_service;
};

class CloudStorageWebView : public ICloudFilePickerWindow,
                            public BrowserUI::IBrowserUIController,
                            public std::enable_shared_from_this<CloudStorageWebView> {
public:
    explicit CloudStorageWebView(CloudStoragePickerSettings settings);
    ~CloudStorageWebView() override;
    CloudStorageWebView(const CloudStorageWebView&) = delete;
    CloudStorageWebView& operator=(const CloudStorageWebView&) = delete;

    void Open(const std::wstring& authentications, const std::wstring& provider, JsonCallback authenticationChanged,
              JsonCallback filesSelected) override;
    // True until the window's close handler has run.
    bool IsShown() const override { return m_windowController != nullptr; }
    void Show() override;
    void Close() override;
    // The page is not loaded again: only what "/GetAuthentications.cmd" answers changes.
    void Reload(const std::wstring& authentications, const std::wstring& provider) override;

    const std::wstring& GetStartPath() override;
    std::shared_ptr<BrowserUI::IJavaScriptBridge> GetJavaScriptBridge() override { return {}; }
    std::shared_ptr<BrowserUI::CHttpRequestDispatcher> GetRequestDispatcher() override { return m_root; }
    // Once, owned by a shared pointer; throws std::bad_weak_ptr otherwise.
    void Init() override;

    // The service address with "lang" and, when not empty, "selectedProvider", each value
    // percent-encoded; invalid for an address that is not https.
    static QUrl StartAddress(const std::wstring& serviceAddress, const std::wstring& language,
                             const std::wstring& provider);

    const std::shared_ptr<BrowserUI::WebViewWindowController>& WindowController() const { return m_windowController; }

    boost::signals2::signal<void(std::wstring)> AuthenticationChangedSignal;
    boost::signals2::signal<void(std::wstring)> FilesSelectedSignal;

private:
    void LoadStartPage(const std::wstring& authentications, const std::wstring& provider);

    const CloudStoragePickerSettings m_settings;
    const std::shared_ptr<BrowserUI::CHttpRequestDispatcher> m_root;
    const std::shared_ptr<BrowserUI::CHttpRequestDispatcher> m_internal;
    const std::shared_ptr<BrowserUI::CHttpRequestToHandlerDispatcher> m_commands;
    std::shared_ptr<CloudStorageRequestHandlerFactory> m_factory;
    std::shared_ptr<BrowserUI::WebViewWindowController> m_windowController;
};

// Made by Init, or empty when the window could not be made.
std::shared_ptr<CloudStorageWebView> CreateCloudFilePickerWindow(CloudStoragePickerSettings settings);

class CloudFilePickerWindowFactory : public ICloudFilePickerWindowFactory {
public:
    explicit CloudFilePickerWindowFactory(CloudStoragePickerSettings settings) : m_settings(std::move(settings)) {}

    std::shared_ptr<ICloudFilePickerWindow> CreatePickerWindow() override;
    std::vector<std::wstring> AllowedProviders() const override { return m_settings.providers; }

    // The file boxes open pickers of these settings from now on.
    static void Register(CloudStoragePickerSettings settings);

private:
    const CloudStoragePickerSettings m_settings;
};

} // namespace rdgui::CloudStorage
