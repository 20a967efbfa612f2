/*
 * Builds the browser window and links its page with native code in both directions. makeWindow
 * sets up profile, page, web channel and injected script; awakeFromNib then loads the session's
 * address. Page requests reach the session through the bridge object on the channel, while native
 * calls arrive in callJavaScript, because the controller is the delegate of the session's caller.
 * Showing the window also lists it as kept out of the capture, and closing it queues the
 * controller's own release on the application's event loop.
 */
#include "ui/qt/browser/WebViewWindowController.h"

#include "ui/browser/InternalRequest.h"
#include "ui/qt/browser/JavaScriptCaller.h"
#include "ui/qt/browser/WebViewPage.h"
#include "ui/qt/browser/WebViewSession.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace rdgui::BrowserUI {

namespace {

constexpr int kTokenBytes = 32;
constexpr int kScriptFailed = -1;

// The 32 random bytes become 64 hexadecimal digits. One token is made per controller and given to
// both the injected script and the bridge.
QString NewToken()
{
    QByteArray bytes(kTokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

// A resource that cannot be opened gives an empty text, with no error reported.
QString ReadText(const QString& resource)
{
    QFile file(resource);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// For arrays and objects only: any other value, such as a plain string, comes out as "{}".
QString Json(const QJsonValue& value)
{
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

QJsonArray StringArray(const std::vector<std::wstring>& texts)
{
    QJsonArray array;
    for (const std::wstring& text : texts)
        array.append(stringWithWString(text));
    return array;
}

// The web channel's client and the routing of internal requests, in every frame from its start.
QWebEngineScript InternalRequestsScript(const WebViewSession& session, const QString& token)
{
    QJsonObject config;
    config.insert(QStringLiteral("token"), token);
    config.insert(QStringLiteral("origin"), session.serviceOrigin.toLower());
    config.insert(QStringLiteral("segment"), session.claimedSegment);
    config.insert(QStringLiteral("host"), QString::fromLatin1(WebViewSession::kInternalHost));
    config.insert(QStringLiteral("object"), QString::fromLatin1(InternalRequestBridge::kObjectName));
    config.insert(QStringLiteral("maxBody"), qint64(kMaxRequestBodySize));
    QString routing = ReadText(QStringLiteral(":/browser/InternalRequests.js"));
    // The placeholder is replaced by a JSON object, so quotes and backslashes in the session's
    // texts arrive escaped and cannot break the script.
    routing.replace(QStringLiteral("RD_CONFIG"), Json(config));
    QWebEngineScript script;
    script.setName(QStringLiteral("rondelmark-internal-requests"));
    // The channel's client goes first, so that it is defined when the routing code runs; the line
    // break keeps a closing line comment in it from swallowing the routing's first line.
    script.setSourceCode(ReadText(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') + routing);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    return script;
}

} // namespace

class WebViewWindowController::Window : public QWidget {
public:
    explicit Window(WebViewWindowController& owner) : m_owner(owner) {}

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange)
            m_owner.focusChanged(isActiveWindow());
        QWidget::changeEvent(event);
    }

private:
    WebViewWindowController& m_owner;
};

WebViewWindowController::WebViewWindowController(std::shared_ptr<WebViewSession> session)
    : m_session(std::move(session)),
      m_token(NewToken())
{
    // From here on calls made through the session's caller land in callJavaScript; until
    // makeWindow has created the page they fail at once.
    m_session->javaScriptCaller()->SetDelegate(this);
}

WebViewWindowController::~WebViewWindowController()
{
    // The delegate goes first, so that no call arrives while the page is being taken down. The
    // members are QPointers: a view already deleted with its window reads as null, and deleting
    // null does nothing.
    m_session->javaScriptCaller()->SetDelegate(nullptr);
    // The page before its profile, which must outlive it.
    delete m_view.data();
    delete m_page.data();
    delete m_profile.data();
}

// The window owns the view as its parent; the profile and the page have no parent and are deleted
// by the destructor. Channel and script must be in place before awakeFromNib loads the address, or
// the first document would start without them.
std::unique_ptr<QWidget> WebViewWindowController::makeWindow()
{
    auto window = std::make_unique<Window>(*this);
    window->resize(kWindowWidth, kWindowHeight);
    if (!m_session->windowTitle.isEmpty())
        window->setWindowTitle(m_session->windowTitle);

    // No storage name: off the record, in memory, this window's alone.
    m_profile = new QWebEngineProfile();
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest& request) {
        return !request.thirdParty;
    });
    QObject::connect(m_profile, &QWebEngineProfile::downloadRequested, m_profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });

    m_page = new WebViewPage(m_profile, m_session, nullptr);
    auto* channel = new QWebChannel(m_page);
    // The bridge is registered under the object name and with the token that the injected script
    // finds in its configuration; change them on both sides together.
    channel->registerObject(QString::fromLatin1(InternalRequestBridge::kObjectName),
                            new InternalRequestBridge(m_session, m_token, m_page));
    m_page->setWebChannel(channel, QWebEngineScript::MainWorld);
    m_page->scripts().insert(InternalRequestsScript(*m_session, m_token));
    QObject::connect(m_page, &QWebEnginePage::windowCloseRequested, window.get(), &QWidget::close);

    m_view = new WebView(window.get());
    m_view->setPage(m_page);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    return window;
}

// Without a start path the session's address is an empty, invalid one, and the view stays blank.
void WebViewWindowController::awakeFromNib()
{
    RDWindowController::awakeFromNib();
    // Loaded once; a later change of the address is not followed.
    if (m_view && m_session->rootURL.isValid())
        m_view->load(m_session->rootURL);
}

// The flag is read at each showing and nothing here takes a listing back, so set it before the
// window is first shown. The window number is asked for only once the window is loaded.
void WebViewWindowController::excludeFromCapture()
{
    if (!shouldWindowBeGrabbed && isWindowLoaded())
        m_dontGrabThisWindow.SetWindowID(int32_t(window()->winId()));
}

void WebViewWindowController::showBrowserWindow()
{
    showWindow();
    if (QWidget* shown = window(); shown && !shown->isVisible())
        shown->show();
    excludeFromCapture();
}

void WebViewWindowController::showWebViewWindow()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    // From another thread the method posts itself to the main thread and returns. The weak pointer
    // is tested before the object is used, so a controller released in the meantime is left alone.
    if (QThread::currentThread() != application->thread()) {
        std::weak_ptr<RDWindowController> self = instance();
        QMetaObject::invokeMethod(application, [this, self] {
            if (self.lock())
                showWebViewWindow();
        }, Qt::QueuedConnection);
        return;
    }
    bringToFront();
    excludeFromCapture();
}

void WebViewWindowController::setOnHasFocus(std::function<void(bool)> onHasFocus)
{
    m_onHasFocus = std::move(onHasFocus);
    // A window not loaded yet is reported as without focus; testing that first keeps window() from
    // being used too early.
    if (m_onHasFocus)
        m_onHasFocus(isWindowLoaded() && window()->isActiveWindow());
}

void WebViewWindowController::focusChanged(bool hasFocus)
{
    if (m_onHasFocus)
        m_onHasFocus(hasFocus);
}

void WebViewWindowController::windowWillClose()
{
    // The session's handler is queued before the release below. Both go to the application object
    // and run in that order, so the handler still finds the controller in place.
    m_session->WindowWillClose();
    // Released after the close, never inside it.
    std::weak_ptr<RDWindowController> self = instance();
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, [self] {
            if (const auto kept = self.lock())
                kept->setInstance(nullptr);
        }, Qt::QueuedConnection);
    }
}

// Walks the dotted name from the window object: "app.view.show" becomes ["app","view","show"], the
// loop stops at app.view, and show is called with that as its "this". A plain "show" skips the
// loop and is called on the window itself. Only undefined and null count as no result; false, 0 or
// an empty text returned by the function is a success. Both texts go in through one arg call,
// because with two chained calls a "%2" inside a name would be replaced by the arguments.
QString WebViewWindowController::JavaScriptCallScript(const JavaScriptCall& call)
{
    const QStringList names = stringWithWString(call.functionName).split(QLatin1Char('.'));
    QJsonArray path;
    for (const QString& name : names)
        path.append(name);
    return QStringLiteral("(function (path, args) {"
                          " try {"
                          " let target = window;"
                          " for (let i = 0; i + 1 < path.length; ++i) target = target[path[i]];"
                          " const value = target[path[path.length - 1]].apply(target, args);"
                          " return value !== undefined && value !== null;"
                          " } catch (error) { return false; }"
                          " })(%1, %2)")
        .arg(Json(path), Json(StringArray(call.arguments)));
}

void WebViewWindowController::callJavaScript(const JavaScriptCall& call,
                                             std::function<void(const JavaScriptResult&)> done)
{
    // Copies the call, since the page answers after the caller's reference may have ended.
    const auto failed = [call] {
        JavaScriptResult result;
        result.errorCode = kScriptFailed;
        result.errorText = L"WebViewWindowController::callJavaScript '" + call.functionName +
                           L"' failed with arguments " + wstringFrom(Json(StringArray(call.arguments)));
        return result;
    };
    // Here done runs before this method returns; otherwise it runs when the page has answered.
    if (call.functionName.empty() || !m_page) {
        if (done)
            done(failed());
        return;
    }
    m_page->runJavaScript(JavaScriptCallScript(call), QWebEngineScript::MainWorld,
                          [done = std::move(done), failed](const QVariant& value) {
                              // An invalid value converts to false as well, so a script that
                              // yields no result is reported as failed.
                              if (done)
                                  done(value.toBool() ? JavaScriptResult{} : failed());
                          });
}

} // namespace rdgui::BrowserUI
