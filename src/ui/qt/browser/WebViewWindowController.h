// A browser window built in code: one web view in a private, in-memory profile of its own (its
// cookies and cache go with the window; third-party cookies are refused; downloads are cancelled),
// whose pages reach the session's controller through the internal requests, and whose controller
// calls the page's JavaScript. A shown window stays out of the screen picture sent to a partner
// unless it should be grabbed. It keeps itself until its window has closed. Main thread only,
// except showWebViewWindow.
#pragma once

#include "ui/browser/IBrowserUIController.h"
#include "ui/qt/browser/WebViewPage.h"
#include "ui/qt/kit/RDWindowController.h"
#include "ui/remote/DontGrabThisWindow.h"

#include <QPointer>
#include <QString>
#include <QWebEngineProfile>

#include <functional>
#include <memory>

namespace rdgui::BrowserUI {

class WebViewSession;

class WebViewWindowController : public RDWindowController {
public:
    static constexpr int kWindowWidth = 1024;
    static constexpr int kWindowHeight = 720;

    explicit WebViewWindowController(std::shared_ptr<WebViewSession> session);
    ~WebViewWindowController() override;

    const std::shared_ptr<WebViewSession>& webViewDataSource() const { return m_session; }
    WebView* webView() const { return m_view; }
    QWebEngineProfile* profile() const { return m_profile; }
    const DontGrabThisWindow& dontGrabThisWindow() const { return m_dontGrabThisWindow; }

    // Shows the window normally; then, unless it should be grabbed, lists it as kept out of the
    // screen capture.
    void showBrowserWindow();
    // From any thread: brings the window to the front on the main thread, then the same listing.
    void showWebViewWindow();

    bool shouldWindowBeGrabbed = false;
    // Called at once with the window's current key state, then on every change.
    void setOnHasFocus(std::function<void(bool)> onHasFocus);

    // The page's function of the dotted name with the arguments as strings, later; a function that
    // returns nothing or throws fails with code -1.
    void callJavaScript(const JavaScriptCall& call, std::function<void(const JavaScriptResult&)> done);
    // The script that makes that call: names and arguments go in as JSON, never as script text.
    static QString JavaScriptCallScript(const JavaScriptCall& call);

    int backgroundID() const override { return 0; }
    bool shouldBringToFront() const override { return false; }

protected:
    std::unique_ptr<QWidget> makeWindow() override;
    void awakeFromNib() override;
    void windowWillClose() override;

private:
    class Window;

    void focusChanged(bool hasFocus);
    void excludeFromCapture();

    const std::shared_ptr<WebViewSession> m_session;
    const QString m_token;
    QPointer<QWebEngineProfile> m_profile;
    QPointer<WebViewPage> m_page;
    QPointer<WebView> m_view;
    DontGrabThisWindow m_dontGrabThisWindow;
    std::function<void(bool)> m_onHasFocus;
};

} // namespace rdgui::BrowserUI
