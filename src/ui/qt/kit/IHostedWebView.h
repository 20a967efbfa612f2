// The web view that a hosted web view controller shows, behind an interface so that no browser
// engine is linked until the web views are built: a registered factory makes the real one, and
// without one the least view stands in. Main thread only.
#pragma once

#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace rdgui {

class IHostedWebView {
public:
    struct Callbacks {
        // Every request the view is about to send, the main frame's first.
        std::function<void(const QUrl&)> willSendRequest;
        // The main frame has loaded, with its address.
        std::function<void(const QUrl&)> didFinishLoad;
        // The page asked to close its window.
        std::function<void()> windowCloseRequested;
    };

    virtual ~IHostedWebView() = default;

    // The view's widget, owned by this object until a parent takes it.
    virtual QWidget* widget() const = 0;
    virtual void load(const QUrl& url) = 0;
    // No rubber-band scrolling past the page's edges, vertically and horizontally.
    virtual void disableScrollElasticity() = 0;

    using Factory = std::function<std::unique_ptr<IHostedWebView>(Callbacks callbacks)>;
    static void registerFactory(Factory factory);
    // The registered factory's view, else the least view.
    static std::unique_ptr<IHostedWebView> make(Callbacks callbacks);
};

} // namespace rdgui
