// What a browser window needs of the controller that opens it (start path, request dispatch, the
// JavaScript bridge), and the means by which a controller calls functions of its page.
#pragma once

#include "ui/browser/HttpRequestDispatcher.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace rdgui::BrowserUI {

struct JavaScriptCall {
    // A function of the page's window object, or a path to one: "a.b.f" calls window.a.b.f.
    std::wstring functionName;
    // Passed to the function as strings, in order.
    std::vector<std::wstring> arguments;
};

struct JavaScriptResult {
    std::variant<std::monostate, std::wstring> value;
    int errorCode = 0;
    std::wstring errorText;
};

class IJavaScriptCaller {
public:
    virtual ~IJavaScriptCaller() = default;
    // The page runs the call later, on the main thread; done, when given, gets its result there.
    // A function that returns nothing or throws is a failure with code -1.
    virtual void CallJavaScript(const JavaScriptCall& call, std::function<void(const JavaScriptResult&)> done) = 0;
};

class IJavaScriptBridge {
public:
    virtual ~IJavaScriptBridge() = default;
    // Given once, when the browser session is made; the caller it returns may outlive the window
    // and then fails every call quietly.
    virtual void SetJavaScriptCallerGetter(std::function<std::shared_ptr<IJavaScriptCaller>()> getter) = 0;
};

class IBrowserUIController {
public:
    virtual ~IBrowserUIController() = default;
    // The path on the internal host of the first page; empty when the opener sets the address.
    virtual const std::wstring& GetStartPath() = 0;
    // Asked once, when the session is made; may be empty.
    virtual std::shared_ptr<IJavaScriptBridge> GetJavaScriptBridge() = 0;
    // Asked for every request of the session's pages; may be empty.
    virtual std::shared_ptr<CHttpRequestDispatcher> GetRequestDispatcher() = 0;
    // Builds the dispatcher tree, the session and the window.
    virtual void Init() = 0;
};

} // namespace rdgui::BrowserUI
