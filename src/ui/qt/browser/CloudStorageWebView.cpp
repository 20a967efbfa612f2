/*
 * Connects the picker's window to the web service that answers the page's commands. Init builds
 * the routing from dispatchers to the service and the window's session, Open or Reload stores the
 * account data and the start address, and Show makes the window appear. Results travel back from
 * the service through weak callbacks into the two signals. Window work is queued on the main
 * thread with its own reference to the controller, so it can outlast the picker. The session's
 * close handler clears m_windowController, which marks the picker as closed.
 */
#include "ui/qt/browser/CloudStorageWebView.h"

#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/browser/HttpRequestHandlers.h"
#include "ui/qt/browser/WebViewPage.h"
#include "ui/qt/browser/WebViewSession.h"
#include "ui/qt/browser/WebViewWindowController.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace rdgui::CloudStorage {

using BrowserUI::WebViewSession;
using BrowserUI::WebViewWindowController;

namespace {

// GetStartPath returns a reference, so the empty path needs storage that outlives the call.
const std::wstring kNoStartPath;

// Owns the answer's bytes for the handler's life.
class AnswerHandler : public BrowserUI::CByteBufferRequestHandler {
public:
    // The answer is moved into the member first: SetBody gets a pointer into m_answer, which has
    // to stay put and unchanged as long as the handler lives.
    explicit AnswerHandler(CloudStorageCommandAnswer answer) : m_answer(std::move(answer))
    {
        SetBody(reinterpret_cast<const uint8_t*>(m_answer.body.data()), uint32_t(m_answer.body.size()),
                m_answer.mimeType, m_answer.status);
    }

private:
    const CloudStorageCommandAnswer m_answer;
};

// False also when there is no application object; PostToMainThread then drops the work.
bool OnMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// Always queues, even from the main thread, so the work runs after the current event and in the
// order it was posted. Without an application the work is dropped.
template <class Work>
void PostToMainThread(Work work)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

// Closes the window, or, when it was never made, ends the controller as its close would; the
// controller is released here, outside its close, so that none is left when the loop ends next.
void CloseWindow(const std::shared_ptr<WebViewWindowController>& controller)
{
    if (controller->isWindowLoaded()) {
        controller->window()->close();
    } else if (const auto& handler = controller->webViewDataSource()->windowWillCloseHandler) {
        // The handler resets the picker's own pointer to the controller. The reference the caller
        // holds keeps the controller, and with it this handler, alive until the call returns.
        handler();
    }
    controller->setInstance(nullptr);
}

// The session's link to the picker: weak, so that an open window does not keep its picker.
class PickerLink : public BrowserUI::IBrowserUIController {
public:
    // The picker owns the controller, which is given the session that holds this link; a strong
    // pointer back would close a circle and none of them would be freed.
    explicit PickerLink(std::weak_ptr<CloudStorageWebView> picker) : m_picker(std::move(picker)) {}

    const std::wstring& GetStartPath() override { return kNoStartPath; }
    std::shared_ptr<BrowserUI::IJavaScriptBridge> GetJavaScriptBridge() override { return {}; }
    std::shared_ptr<BrowserUI::CHttpRequestDispatcher> GetRequestDispatcher() override
    {
        // Once the picker has gone there is no dispatcher, so a window still open gets no more
        // answers from it.
        const auto picker = m_picker.lock();
        return picker ? picker->GetRequestDispatcher() : nullptr;
    }
    void Init() override {}

private:
    const std::weak_ptr<CloudStorageWebView> m_picker;
};

} // namespace

CloudStoragePickerSettings CloudStoragePickerSettings::Product()
{
    CloudStoragePickerSettings settings;
    settings.serviceAddress = GetLocalizedWString(L"IDS_URL_CLOUDSTORAGE_WEBSERVICE");
    settings.language = GetLocalizedWString(L"IDS_LNG");
    settings.windowTitle = GetLocalizedWString(L"IDS_CLOUDSTORAGE_WEB_WINDOW_TITLE");
    settings.providers = {L"dropbox", L"googledrive", L"onedrive", L"box"};
    // Only scheme, host and port count here, since WebViewPage reduces each entry to its origin
    // before comparing.
    settings.providerOrigins = {L"https://www.dropbox.com", L"https://accounts.google.com",
                                L"https://login.live.com", L"https://login.microsoftonline.com",
                                L"https://account.box.com"};
    return settings;
}

CloudStorageRequestHandlerFactory::CloudStorageRequestHandlerFactory(
    CloudStorageWebService::TextCallback authenticationChanged, CloudStorageWebService::TextCallback filesSelected,
    std::function<void()> cancel)
    : m_service(std::move(authenticationChanged), std::move(filesSelected), std::move(cancel))
{
}

std::shared_ptr<BrowserUI::IHttpRequestHandler> CloudStorageRequestHandlerFactory::CreateHandler(
    const wchar_t* path, const BrowserUI::SRequestInfo& request)
{
    if (!path)
        return {};
    // The service does the command's work here, while the handler is being created; the handler
    // only carries the finished answer. An empty result means that the service has no answer for
    // the path, and no handler is made.
    auto answer = m_service.Answer(path, rdhelper::ByteArrayTupleToString(request.body));
    if (!answer)
        return {};
    return std::make_shared<AnswerHandler>(std::move(*answer));
}

CloudStorageWebView::CloudStorageWebView(CloudStoragePickerSettings settings)
    : m_settings(std::move(settings)),
      m_root(std::make_shared<BrowserUI::CHttpRequestDispatcher>()),
      m_internal(std::make_shared<BrowserUI::CHttpRequestDispatcher>()),
      m_commands(std::make_shared<BrowserUI::CHttpRequestToHandlerDispatcher>())
{
}

CloudStorageWebView::~CloudStorageWebView()
{
    // The close handler that follows finds no picker.
    if (auto controller = std::move(m_windowController)) {
        // The queued work captures the controller and not this object, which is gone by the time
        // it runs. A weak pointer would not help, as it has already expired in the destructor.
        if (OnMainThread())
            CloseWindow(controller);
        else
            PostToMainThread([controller] { CloseWindow(controller); });
    }
}

void CloudStorageWebView::Init()
{
    // The callbacks below hold only this weak pointer. The picker owns the factory and the
    // controller, so a strong one would keep the picker alive through its own members.
    std::weak_ptr<CloudStorageWebView> weak = shared_from_this();
    m_factory = std::make_shared<CloudStorageRequestHandlerFactory>(
        [weak](const std::wstring& text) {
            if (const auto self = weak.lock())
                self->AuthenticationChangedSignal(text);
        },
        [weak](const std::wstring& text) {
            if (const auto self = weak.lock())
                self->FilesSelectedSignal(text);
        },
        [weak] {
            if (const auto self = weak.lock())
                self->Close();
        });
    // One factory serves all five paths, so they share one service and the authentication data
    // that LoadStartPage sets on it.
    for (const wchar_t* path : {webservice::kAuthenticationChangedPath, webservice::kFilesSelectedPath,
                                webservice::kCancelPath, webservice::kGetAuthenticationsPath, webservice::kLoggingPath})
        m_commands->AddHandlerFactory(path, m_factory);
    // A path is taken apart level by level:
    // "/rondelmark_internal/cloudstorage/GetAuthentications.cmd" goes from m_root to m_internal to
    // m_commands, which knows the last part.
    m_internal->AddSubDispatcher(picker::kCloudStorageSegment, m_commands);
    m_root->AddSubDispatcher(picker::kInternalSegment, m_internal);

    auto session = std::make_shared<WebViewSession>(std::make_shared<PickerLink>(weak));
    session->windowTitle = stringWithWString(m_settings.windowTitle);
    // The leading slash is cut off, giving "rondelmark_internal", because the page's check
    // compares with path parts that carry no slashes.
    session->claimedSegment = stringWithWString(picker::kInternalSegment).mid(1);
    // With language and provider empty the address comes back as configured. If it is not https it
    // is invalid, the service origin stays empty and InternalRequestBridge answers every request
    // with 403.
    const QUrl service = StartAddress(m_settings.serviceAddress, L"", L"");
    session->serviceOrigin = service.isValid() ? BrowserUI::OriginOf(service) : QString();
    for (const std::wstring& origin : m_settings.providerOrigins)
        session->allowedOrigins.append(stringWithWString(origin));
    // With neither there is nowhere to go: no origin at all would be any.
    if (session->allowedOrigins.isEmpty() && session->serviceOrigin.isEmpty())
        session->allowedOrigins.append(QStringLiteral("https://rondelmark-internal.invalid"));
    if (!m_settings.trustedAuthorityFile.empty())
        session->trustedAuthorityFile = stringWithWString(m_settings.trustedAuthorityFile);
    // Clearing the pointer turns IsShown false and makes later calls of Show and Close do nothing.
    session->windowWillCloseHandler = [weak] {
        if (const auto self = weak.lock())
            self->m_windowController.reset();
    };
    m_windowController = std::make_shared<WebViewWindowController>(std::move(session));
    // The counterpart is setInstance(nullptr) in CloseWindow, which has to run for the controller
    // to be released.
    m_windowController->setInstance(m_windowController);
}

const std::wstring& CloudStorageWebView::GetStartPath() { return kNoStartPath; }

void CloudStorageWebView::Open(const std::wstring& authentications, const std::wstring& provider,
                               JsonCallback authenticationChanged, JsonCallback filesSelected)
{
    // Callbacks are connected before the start page is set, and an empty one is skipped.
    // Connections add up: each call of Open with a callback adds another receiver.
    if (authenticationChanged)
        AuthenticationChangedSignal.connect(std::move(authenticationChanged));
    if (filesSelected)
        FilesSelectedSignal.connect(std::move(filesSelected));
    LoadStartPage(authentications, provider);
}

void CloudStorageWebView::Reload(const std::wstring& authentications, const std::wstring& provider)
{
    LoadStartPage(authentications, provider);
}

// Sets what the next loading of the window uses and shows nothing itself. Off the main thread it
// queues itself with copies of both strings, since the caller's references may be gone by then.
void CloudStorageWebView::LoadStartPage(const std::wstring& authentications, const std::wstring& provider)
{
    if (!OnMainThread()) {
        std::weak_ptr<CloudStorageWebView> weak = weak_from_this();
        PostToMainThread([weak, authentications, provider] {
            if (const auto self = weak.lock())
                self->LoadStartPage(authentications, provider);
        });
        return;
    }
    // Both members are empty before Init, and the controller again after the close, so each is
    // checked on its own.
    if (m_factory)
        m_factory->SetAuthenticationData(authentications);
    if (m_windowController)
        m_windowController->webViewDataSource()->rootURL =
            StartAddress(m_settings.serviceAddress, m_settings.language, provider);
}

void CloudStorageWebView::Show()
{
    // The controller is read on the main thread only, where its close handler clears it.
    if (!OnMainThread()) {
        PostToMainThread([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->Show();
        });
        return;
    }
    auto controller = m_windowController;
    if (!controller)
        return;
    // Queued even on the main thread, like the work of Close, so Show followed by Close takes
    // effect in that order. The captured controller stays valid if the picker is released in
    // between.
    PostToMainThread([controller] {
        controller->shouldWindowBeGrabbed = true;
        controller->showBrowserWindow();
    });
}

void CloudStorageWebView::Close()
{
    if (!OnMainThread()) {
        PostToMainThread([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->Close();
        });
        return;
    }
    auto controller = m_windowController;
    if (!controller)
        return;
    // The service's cancel callback leads to this method, possibly while a request of the page is
    // still being answered. Queuing the close keeps the window from going away underneath that
    // request.
    PostToMainThread([controller] { CloseWindow(controller); });
}

QUrl CloudStorageWebView::StartAddress(const std::wstring& serviceAddress, const std::wstring& language,
                                       const std::wstring& provider)
{
    QUrl address(stringWithWString(serviceAddress), QUrl::StrictMode);
    // An empty QUrl is the sign of refusal, which callers test with isValid. Strict parsing
    // rejects a malformed address instead of repairing it.
    if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty())
        return {};
    if (language.empty() && provider.empty())
        return address;
    // Keeps a query the address already has: "?a=1" with language "en" and provider "box" becomes
    // "?a=1&lang=en&selectedProvider=box". With an empty language but a provider, "lang=" is still
    // written.
    QString query = address.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += QLatin1Char('&');
    // Encoding keeps a value from adding parameters of its own: "a&b" is written as "a%26b".
    query += QStringLiteral("lang=") + QString::fromLatin1(QUrl::toPercentEncoding(stringWithWString(language)));
    if (!provider.empty())
        query += QStringLiteral("&selectedProvider=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(stringWithWString(provider)));
    address.setQuery(query, QUrl::StrictMode);
    return address;
}

std::shared_ptr<CloudStorageWebView> CreateCloudFilePickerWindow(CloudStoragePickerSettings settings)
{
    auto picker = std::make_shared<CloudStorageWebView>(std::move(settings));
    // Init cannot be part of the constructor, because shared_from_this works only once a shared
    // pointer owns the object.
    picker->Init();
    return picker;
}

std::shared_ptr<ICloudFilePickerWindow> CloudFilePickerWindowFactory::CreatePickerWindow()
{
    // Each picker gets its own copy of the settings, so one factory can make several pickers.
    return CreateCloudFilePickerWindow(m_settings);
}

void CloudFilePickerWindowFactory::Register(CloudStoragePickerSettings settings)
{
    CloudFilePickerWindowFactoryInstance.Set(std::make_shared<CloudFilePickerWindowFactory>(std::move(settings)));
}

} // namespace rdgui::CloudStorage
