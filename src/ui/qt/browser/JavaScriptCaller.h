// The JavaScript caller that a browser window's controller reaches its page through. It refers to
// the window without owning it: once the window has gone every call fails quietly, with code 0.
#pragma once

#include "ui/browser/IBrowserUIController.h"

#include <QPointer>

namespace rdgui::BrowserUI {

class WebViewWindowController;

class JavaScriptCaller : public IJavaScriptCaller {
public:
    void CallJavaScript(const JavaScriptCall& call, std::function<void(const JavaScriptResult&)> done) override;

    void SetDelegate(WebViewWindowController* delegate);

private:
    WebViewWindowController* m_delegate = nullptr;
};

} // namespace rdgui::BrowserUI
