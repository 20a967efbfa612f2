#include "ui/qt/kit/WebEngineHostedWebView.h"

#include "ui/qt/browser/CertificateTrust.h"

#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace rdgui {

namespace {

// The engine turns a page's navigation to an "about:" address other than about:blank into a
// blocked one before the page object hears of it; the page's own navigation event still names it.
constexpr const char* kAboutMarker = "rondelmark-about-navigation:";

QWebEngineScript AboutNavigationScript()
{
    QWebEngineScript script;
    script.setName(QStringLiteral("rondelmark-about-navigation"));
    script.setSourceCode(QStringLiteral("(function () {"
                                        " if (!window.navigation) return;"
                                        " navigation.addEventListener('navigate', function (event) {"
                                        " const url = event.destination.url;"
                                        " if (!url.startsWith('about:') || url === 'about:blank') return;"
                                        " if (event.cancelable) event.preventDefault();"
                                        " console.info('%1' + url); });"
                                        " })();")
                             .arg(QLatin1String(kAboutMarker)));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

class WebEngineHostedWebView::Interceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit Interceptor(std::shared_ptr<Callbacks> callbacks) : m_callbacks(std::move(callbacks)) {}

    // The main frame's requests are told from the page's navigation, before they are sent.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame && m_callbacks->willSendRequest)
            m_callbacks->willSendRequest(info.requestUrl());
    }

private:
    const std::shared_ptr<Callbacks> m_callbacks;
};

class WebEngineHostedWebView::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, std::shared_ptr<Callbacks> callbacks)
        : QWebEnginePage(profile),
          m_callbacks(std::move(callbacks))
    {
        scripts().insert(AboutNavigationScript());
        connect(this, &QWebEnginePage::windowCloseRequested, this, [callbacks = m_callbacks] {
            if (callbacks->windowCloseRequested)
                callbacks->windowCloseRequested();
        });
        connect(this, &QWebEnginePage::certificateError, this,
                [authority = BrowserUI::TrustedWebAuthorityFile()](const QWebEngineCertificateError& error) {
                    QWebEngineCertificateError decided = error;
                    if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
                        BrowserUI::ChainTrustedByAuthority(error.certificateChain(), authority, error.url().host()))
                        decided.acceptCertificate();
                    else
                        decided.rejectCertificate();
                });
        connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (ok && m_callbacks->didFinishLoad && url() != QUrl(QStringLiteral("about:blank#blocked")))
                m_callbacks->didFinishLoad(url());
        });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && m_callbacks->willSendRequest)
            m_callbacks->willSendRequest(url);
        // A page closes its popover by going to "about:close": told, never shown.
        if (url == QUrl(QStringLiteral("about:blank#blocked")))
            return false;
        const QString scheme = url.scheme();
        return !isMainFrame || scheme == QLatin1String("https") || scheme == QLatin1String("http");
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    // The page's console is the page's: none of it reaches the program's log. Only the "about:"
    // navigations are taken from it, and only as "about:" addresses.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        const QLatin1String marker(kAboutMarker);
        if (!message.startsWith(marker) || !m_callbacks->willSendRequest)
            return;
        const QUrl about(message.mid(marker.size()), QUrl::StrictMode);
        if (about.scheme() == QLatin1String("about"))
            m_callbacks->willSendRequest(about);
    }

private:
    const std::shared_ptr<Callbacks> m_callbacks;
};

WebEngineHostedWebView::WebEngineHostedWebView(Callbacks callbacks)
    : m_callbacks(std::make_shared<Callbacks>(std::move(callbacks))),
      m_profile(new QWebEngineProfile()),
      m_interceptor(std::make_unique<Interceptor>(m_callbacks))
{
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest& request) {
        return !request.thirdParty;
    });
    m_profile->setUrlRequestInterceptor(m_interceptor.get());
    QObject::connect(m_profile, &QWebEngineProfile::downloadRequested, m_profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    m_page = new Page(m_profile, m_callbacks);
    m_view = new QWebEngineView;
    m_view->setAcceptDrops(false);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setPage(m_page);
}

WebEngineHostedWebView::~WebEngineHostedWebView()
{
    // Gone already when a parent took the view and went first. The page before its profile.
    delete m_view.data();
    delete m_page.data();
    m_profile->setUrlRequestInterceptor(nullptr);
    delete m_profile;
}

QWidget* WebEngineHostedWebView::widget() const { return m_view; }

void WebEngineHostedWebView::load(const QUrl& url)
{
    if (m_page)
        m_page->load(url);
}

void WebEngineHostedWebView::Register()
{
    IHostedWebView::registerFactory([](Callbacks callbacks) -> std::unique_ptr<IHostedWebView> {
        return std::make_unique<WebEngineHostedWebView>(std::move(callbacks));
    });
}

} // namespace rdgui
