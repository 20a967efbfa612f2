#include "ui/qt/kit/HostedWebViewController.h"

#include <QEvent>
#include <QWidget>

namespace rdgui {

HostedWebViewController::HostedWebViewController() = default;

HostedWebViewController::~HostedWebViewController() { forgetPopover(); }

QWidget* HostedWebViewController::view()
{
    if (!m_webView)
        awakeFromNib();
    return m_webView->widget();
}

QWidget* HostedWebViewController::popover() const
{
    return m_popover;
}

void HostedWebViewController::awakeFromNib()
{
    if (m_webView)
        return;
    // The view's callbacks reach this controller without owning it; the view goes with it.
    IHostedWebView::Callbacks callbacks;
    callbacks.willSendRequest = [this](const QUrl& url) {
        if (willLoadCallback)
            willLoadCallback(url);
    };
    callbacks.didFinishLoad = [this](const QUrl& url) { webViewDidFinishLoad(url); };
    callbacks.windowCloseRequested = [this] {
        if (windowDidCloseCallback)
            windowDidCloseCallback();
    };
    m_webView = IHostedWebView::make(std::move(callbacks));
    if (m_targetURL.isValid())
        m_webView->load(m_targetURL);
}

void HostedWebViewController::webViewDidFinishLoad(const QUrl& mainFrameURL)
{
    if (willLoadCallback)
        willLoadCallback(mainFrameURL);
    if (didLoadCallback)
        didLoadCallback();
}

void HostedWebViewController::setPopover(QWidget* popover)
{
    if (popover == m_popover)
        return;
    forgetPopover();
    m_popover = popover;
    if (!popover)
        return;
    popover->installEventFilter(this);
    if (popover->isVisible())
        popoverDidShow();
}

void HostedWebViewController::forgetPopover()
{
    if (m_popover)
        m_popover->removeEventFilter(this);
    m_popover = nullptr;
}

bool HostedWebViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_popover) {
        if (event->type() == QEvent::Show)
            popoverDidShow();
        else if (event->type() == QEvent::Hide)
            popoverDidClose();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace rdgui
