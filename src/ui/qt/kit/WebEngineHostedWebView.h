// The hosted web view on the browser engine: a web view in a private, in-memory profile of its
// own that tells its callbacks of every request and navigation, of the main frame's load and of
// the page's wish to close its window. A navigation to a non-web address ("about:close") is
// reported and not followed. Registered as the hosted web views' factory at start.
#pragma once

#include "ui/qt/kit/IHostedWebView.h"

#include <QPointer>

#include <memory>

class QWebEngineProfile;
class QWebEngineView;

namespace rdgui {

class WebEngineHostedWebView : public IHostedWebView {
public:
    explicit WebEngineHostedWebView(Callbacks callbacks);
    ~WebEngineHostedWebView() override;
    WebEngineHostedWebView(const WebEngineHostedWebView&) = delete;
    WebEngineHostedWebView& operator=(const WebEngineHostedWebView&) = delete;

    QWidget* widget() const override;
    void load(const QUrl& url) override;
    // Pages on Linux do not scroll past their edges.
    void disableScrollElasticity() override {}

    // Makes every hosted web view from here on a WebEngine view.
    static void Register();

private:
    class Page;
    class Interceptor;

    const std::shared_ptr<Callbacks> m_callbacks;
    QWebEngineProfile* m_profile = nullptr;
    std::unique_ptr<Interceptor> m_interceptor;
    QPointer<Page> m_page;
    QPointer<QWebEngineView> m_view;
};

} // namespace rdgui
