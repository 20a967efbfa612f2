// The page and view of a browser window: the main frame kept on the allowed origins, no new
// windows, certificates of the window's own authority accepted; the view takes no drops and offers
// only the context-menu entries that neither open, download, copy links, navigate nor inspect. The
// bridge answers the page's internal requests over the web channel.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace rdgui::BrowserUI {

class WebViewSession;

// "scheme://host[:port]" in lower case, the default port left out; empty for a URL without a host.
QString OriginOf(const QUrl& url);

class WebViewPage : public QWebEnginePage {
public:
    WebViewPage(QWebEngineProfile* profile, std::shared_ptr<WebViewSession> session, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    // The page's console is the page's: none of it reaches the program's log.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    const std::shared_ptr<WebViewSession> m_session;
    QSet<QString> m_allowedOrigins;
};

class WebView : public QWebEngineView {
public:
    explicit WebView(QWidget* parent);

    // The menu shown last, while it is open.
    QMenu* lastContextMenu() const { return m_lastContextMenu; }
    // Takes the entries that open, download, copy links, navigate, save, show the source or inspect
    // out of the page's standard menu.
    static void FilterContextMenu(QMenu& menu, QWebEnginePage& page);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<QMenu> m_lastContextMenu;
};

class InternalRequestBridge : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "rondelmarkInternal";

    InternalRequestBridge(std::shared_ptr<WebViewSession> session, QString token, QWebEnginePage* page);

    // {status, mimeType, body (base64)}; 403 unless the token is the window's and the top document
    // is of the service's https origin.
    Q_INVOKABLE QVariantMap request(const QString& token, const QString& method, const QString& url,
                                    const QString& contentType, const QString& body) const;

private:
    const std::shared_ptr<WebViewSession> m_session;
    const QString m_token;
    const QPointer<QWebEnginePage> m_page;
};

} // namespace rdgui::BrowserUI
