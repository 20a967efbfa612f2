/*
 * Passes script calls on to the window's controller while a delegate is set; without one, a given
 * callback receives a default result before the call returns.
 */
#include "ui/qt/browser/JavaScriptCaller.h"

#include "ui/qt/browser/WebViewWindowController.h"

namespace rdgui::BrowserUI {

void JavaScriptCaller::SetDelegate(WebViewWindowController* delegate) { m_delegate = delegate; }

void JavaScriptCaller::CallJavaScript(const JavaScriptCall& call, std::function<void(const JavaScriptResult&)> done)
{
    if (!m_delegate) {
        if (done)
            done(JavaScriptResult{});
        return;
    }
    m_delegate->callJavaScript(call, std::move(done));
}

} // namespace rdgui::BrowserUI
