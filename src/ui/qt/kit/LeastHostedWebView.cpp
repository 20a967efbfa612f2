#include "ui/qt/kit/LeastHostedWebView.h"

#include <QLabel>

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_webViewFactoryLock;

IHostedWebView::Factory& RegisteredWebViewFactory()
{
    static IHostedWebView::Factory factory;
    return factory;
}

} // namespace

void IHostedWebView::registerFactory(Factory factory)
{
    std::lock_guard lock(g_webViewFactoryLock);
    RegisteredWebViewFactory() = std::move(factory);
}

std::unique_ptr<IHostedWebView> IHostedWebView::make(Callbacks callbacks)
{
    Factory factory;
    {
        std::lock_guard lock(g_webViewFactoryLock);
        factory = RegisteredWebViewFactory();
    }
    if (factory)
        if (auto view = factory(callbacks))
            return view;
    return std::make_unique<LeastHostedWebView>(std::move(callbacks));
}

LeastHostedWebView::LeastHostedWebView(Callbacks callbacks)
    : m_callbacks(std::move(callbacks)),
      m_label(new QLabel)
{
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

LeastHostedWebView::~LeastHostedWebView()
{
    // Gone already when a parent took it and went first.
    delete m_label.data();
}

QWidget* LeastHostedWebView::widget() const { return m_label; }

void LeastHostedWebView::load(const QUrl& url)
{
    if (m_label)
        m_label->setText(url.toString());
    if (m_callbacks.willSendRequest)
        m_callbacks.willSendRequest(url);
    if (m_callbacks.didFinishLoad)
        m_callbacks.didFinishLoad(url);
}

} // namespace rdgui
