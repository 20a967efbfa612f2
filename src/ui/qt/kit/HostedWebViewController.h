// A web page shown in a popover (a Qt::Popup widget of whoever opens it): the view controller that
// loads its target address into a hosted web view, tells its subclass of every request and load,
// and follows the popover's showing and closing. Subclasses set the callbacks and call the base's
// awakeFromNib and webViewDidFinishLoad from their own. Main thread only.
#pragma once

#include "ui/qt/kit/IHostedWebView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace rdgui {

class HostedWebViewController : public QObject {
public:
    static constexpr const char* kTabButtons = "HostedBrowserTabButtons";
    static constexpr const char* kTabBrowser = "HostedBrowserTabBrowser";

    HostedWebViewController();
    ~HostedWebViewController() override;

    // Made with its web view on first use, which then loads the target address when it is valid.
    QWidget* view();
    IHostedWebView* webView() const { return m_webView.get(); }

    QWidget* popover() const;
    // The controller follows the popover's showing and closing; empty forgets it.
    void setPopover(QWidget* popover);
    const QUrl& targetURL() const { return m_targetURL; }
    void setTargetURL(const QUrl& url) { m_targetURL = url; }
    const QString& selectedTabIdentifier() const { return m_selectedTabIdentifier; }
    void setSelectedTabIdentifier(const QString& identifier) { m_selectedTabIdentifier = identifier; }

    std::function<void(const QUrl&)> willLoadCallback;
    std::function<void()> didLoadCallback;
    std::function<void()> windowDidCloseCallback;

protected:
    virtual void awakeFromNib();
    // Tells the will-load callback of the main frame's address, then the did-load callback.
    virtual void webViewDidFinishLoad(const QUrl& mainFrameURL);
    virtual void popoverDidShow() {}
    virtual void popoverDidClose() {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void forgetPopover();

    QUrl m_targetURL;
    QString m_selectedTabIdentifier = kTabButtons;
    QPointer<QWidget> m_popover;
    std::unique_ptr<IHostedWebView> m_webView;
};

} // namespace rdgui
