// The data source of a browser window: it wraps the window's controller and gives the window its
// start address, title and the rules for the page's internal requests, dispatches those requests
// through the controller's tree, owns the JavaScript caller and reports the window's closing.
// Main thread only.
#pragma once

#include "ui/browser/IBrowserUIController.h"
#include "ui/browser/InternalRequest.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace rdgui::BrowserUI {

class JavaScriptCaller;

class WebViewSession {
public:
    // The single-label host that internal requests of a start page go to; it never resolves.
    static constexpr const char* kInternalHost = "rondelmark-internal";

    explicit WebViewSession(std::shared_ptr<IBrowserUIController> controller);
    ~WebViewSession();
    WebViewSession(const WebViewSession&) = delete;
    WebViewSession& operator=(const WebViewSession&) = delete;

    // The controller's tree's answer; status 0 without a controller or a dispatcher, logged.
    InternalAnswer Dispatch(const SRequestInfo& request) const;
    // Runs the close handler, later on the main thread.
    void WindowWillClose() const;

    const std::shared_ptr<JavaScriptCaller>& javaScriptCaller() const { return m_javaScriptCaller; }
    const std::shared_ptr<IBrowserUIController>& browserUIController() const { return m_controller; }

    std::function<void()> windowWillCloseHandler;
    // Read once, when the window's view is made.
    QUrl rootURL;
    QString windowTitle;
    // The https origin ("https://host[:port]") whose top document alone is answered; nothing is
    // answered while it is empty or not https.
    QString serviceOrigin;
    // Requests claimed besides those to the internal host: those whose first path segment is
    // exactly this.
    QString claimedSegment;
    // Origins the main frame may navigate to besides the service's; any when both are empty.
    QStringList allowedOrigins;
    // A PEM file of an authority trusted for this window's pages besides the system's.
    QString trustedAuthorityFile;

private:
    const std::shared_ptr<IBrowserUIController> m_controller;
    const std::shared_ptr<JavaScriptCaller> m_javaScriptCaller;
};

} // namespace rdgui::BrowserUI
