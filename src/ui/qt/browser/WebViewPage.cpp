/*
 * Keeps a browser window's page within its session's limits and answers the page's internal
 * requests. Navigation, certificate errors and the bridge all decide from the session, and origins
 * are compared in the single form that OriginOf produces. A request passes the token and origin
 * checks, then the address and size checks, before the session dispatches it; its answer returns
 * as a map with a base64 body. The view separately cuts the context menu down and ignores drops.
 */
#include "ui/qt/browser/WebViewPage.h"

#include "ui/browser/InternalRequest.h"
#include "ui/qt/browser/CertificateTrust.h"
#include "ui/qt/browser/WebViewSession.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QWebEngineCertificateError>

namespace rdgui::BrowserUI {

namespace {

constexpr int kStatusForbidden = 403;

// The body travels as text, so its bytes are base64: "ok" becomes "b2s=".
QVariantMap Answer(int status, const QString& mimeType = {}, const QByteArray& body = {})
{
    return {{QStringLiteral("status"), status},
            {QStringLiteral("mimeType"), mimeType},
            {QStringLiteral("body"), QString::fromLatin1(body.toBase64())}};
}

bool SameText(const QString& a, const QString& b)
{
    // Length first, then every character, so that the time says nothing of where they differ.
    if (a.size() != b.size())
        return false;
    char16_t difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= a[i].unicode() ^ b[i].unicode();
    return difference == 0;
}

bool ServiceOriginIsHttps(const WebViewSession& session)
{
    return QUrl(session.serviceOrigin).scheme() == QLatin1String("https") &&
           OriginOf(QUrl(session.serviceOrigin)) == session.serviceOrigin.toLower();
}

// An address is internal by its host or by the first part of its path. With the segment
// "rondelmark_internal", "/rondelmark_internal/x" is claimed and "/x/rondelmark_internal" is not;
// the path comparison respects case.
bool Claimed(const WebViewSession& session, const QUrl& url)
{
    if (url.host().compare(QLatin1String(WebViewSession::kInternalHost), Qt::CaseInsensitive) == 0)
        return true;
    if (session.claimedSegment.isEmpty())
        return false;
    const QStringList parts = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !parts.isEmpty() && parts.first() == session.claimedSegment;
}

} // namespace

QString OriginOf(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    if (url.port() != -1 && url.port() != defaultPort)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

WebViewPage::WebViewPage(QWebEngineProfile* profile, std::shared_ptr<WebViewSession> session, QObject* parent)
    : QWebEnginePage(profile, parent),
      m_session(std::move(session))
{
    if (!m_session->serviceOrigin.isEmpty())
        m_allowedOrigins.insert(OriginOf(QUrl(m_session->serviceOrigin)));
    for (const QString& origin : m_session->allowedOrigins)
        m_allowedOrigins.insert(OriginOf(QUrl(origin)));
    // Entries that are no valid origin became the empty string. Left in the set, it would match
    // every URL without a host, as OriginOf gives the same for those.
    m_allowedOrigins.remove(QString());
    // Only the window's own authority is added to the system's; the chain must name the host.
    connect(this, &QWebEnginePage::certificateError, this,
            [authority = m_session->trustedAuthorityFile](const QWebEngineCertificateError& error) {
                // Deciding needs a non-const object, and the copy refers to the same pending
                // error.
                QWebEngineCertificateError decided = error;
                // Only an unknown authority gets the second check; an expired certificate, for
                // one, is rejected at once. With no authority file the check is false, so that
                // ends in rejection too.
                if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
                    ChainTrustedByAuthority(error.certificateChain(), authority, error.url().host()))
                    decided.acceptCertificate();
                else
                    decided.rejectCertificate();
            });
}

bool WebViewPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    // Frames inside the page may load from anywhere. An empty set puts no limit on the main frame
    // either, so a session that wants one has to name at least one origin.
    if (!isMainFrame || m_allowedOrigins.isEmpty())
        return true;
    return m_allowedOrigins.contains(OriginOf(url));
}

// Null tells Qt WebEngine that no window is provided for the request.
QWebEnginePage* WebViewPage::createWindow(WebWindowType) { return nullptr; }

WebView::WebView(QWidget* parent)
    : QWebEngineView(parent)
{
    setAcceptDrops(false);
}

void WebView::FilterContextMenu(QMenu& menu, QWebEnginePage& page)
{
    static constexpr QWebEnginePage::WebAction kRefused[] = {
        QWebEnginePage::OpenLinkInThisWindow, QWebEnginePage::OpenLinkInNewWindow,
        QWebEnginePage::OpenLinkInNewTab, QWebEnginePage::OpenLinkInNewBackgroundTab,
        QWebEnginePage::CopyLinkToClipboard, QWebEnginePage::DownloadLinkToDisk,
        QWebEnginePage::CopyImageToClipboard, QWebEnginePage::CopyImageUrlToClipboard,
        QWebEnginePage::DownloadImageToDisk, QWebEnginePage::CopyMediaUrlToClipboard,
        QWebEnginePage::DownloadMediaToDisk, QWebEnginePage::Back, QWebEnginePage::Forward,
        QWebEnginePage::Stop, QWebEnginePage::Reload, QWebEnginePage::ReloadAndBypassCache,
        QWebEnginePage::ViewSource, QWebEnginePage::SavePage, QWebEnginePage::InspectElement,
    };
    // The standard menu shows the page's own action objects, so they can be found by pointer. They
    // leave the menu but still belong to the page.
    for (const QWebEnginePage::WebAction refused : kRefused)
        menu.removeAction(page.action(refused));
    // No separator left at either end or twice in a row.
    QAction* previous = nullptr;
    // actions() returns a copy of the list, so removing while looping does not disturb it. From
    // separator, Copy, separator, separator the loop leaves Copy and one separator, which the
    // check after it takes away.
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() && (!previous || previous->isSeparator()))
            menu.removeAction(action);
        else
            previous = action;
    }
    if (previous && previous->isSeparator())
        menu.removeAction(previous);
}

void WebView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    FilterContextMenu(*menu, *page());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_lastContextMenu = menu;
    // A menu that is not shown will not close either, so WA_DeleteOnClose would not free it and it
    // is deleted by hand.
    if (menu->isEmpty())
        menu->deleteLater();
    else
        menu->popup(event->globalPos());
}

void WebView::dragEnterEvent(QDragEnterEvent* event) { event->ignore(); }

void WebView::dropEvent(QDropEvent* event) { event->ignore(); }

InternalRequestBridge::InternalRequestBridge(std::shared_ptr<WebViewSession> session, QString token,
                                             QWebEnginePage* page)
    : QObject(page),
      m_session(std::move(session)),
      m_token(std::move(token)),
      m_page(page)
{
}

QVariantMap InternalRequestBridge::request(const QString& token, const QString& method, const QString& url,
                                           const QString& contentType, const QString& body) const
{
    // These checks come before anything of the request is parsed. The page's current URL is read
    // on each call, so a page that has navigated to a provider's origin is refused even with the
    // right token.
    if (!m_page || !SameText(token, m_token) || !ServiceOriginIsHttps(*m_session) ||
        OriginOf(m_page->url()) != m_session->serviceOrigin.toLower())
        return Answer(kStatusForbidden);
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || !Claimed(*m_session, target))
        return Answer(kStatusForbidden);
    // Base64 of the largest body allowed, and nothing decoded past it.
    if (body.size() > (qsizetype(kMaxRequestBodySize) + 2) / 3 * 4)
        return Answer(kStatusBodyTooLarge);
    const QByteArray bytes = QByteArray::fromBase64(body.toLatin1());
    // The check on the text is rounded up to whole groups of four: a limit of 10 bytes would let
    // 16 characters through, which can decode to 12. The exact size is therefore checked again.
    if (bytes.size() > qsizetype(kMaxRequestBodySize))
        return Answer(kStatusBodyTooLarge);
    // The path is decoded for matching, but the query stays encoded, so that an escaped "&" inside
    // a value is not taken for a separator.
    const auto record = MakeRequestInfo(method.toStdString(), wstringFrom(target.path(QUrl::FullyDecoded)),
                                        wstringFrom(target.query(QUrl::FullyEncoded)), wstringFrom(contentType),
                                        std::string_view(bytes.constData(), std::size_t(bytes.size())));
    // Status 0 is no HTTP status; it marks a request from which no record could be made, and
    // nothing is dispatched.
    if (!record)
        return Answer(0);
    const InternalAnswer answer = m_session->Dispatch(*record);
    return Answer(answer.status, stringWithWString(answer.mimeType),
                  QByteArray(answer.body.data(), qsizetype(answer.body.size())));
}

} // namespace rdgui::BrowserUI
