// The hosted web view while no browser engine is linked: it shows the address it was asked to
// load as plain text and reports the request and the load as a browser would, so that the
// controllers above it behave as with a page that never navigates on its own.
#pragma once

#include "ui/qt/kit/IHostedWebView.h"

#include <QPointer>

class QLabel;

namespace rdgui {

class LeastHostedWebView : public IHostedWebView {
public:
    explicit LeastHostedWebView(Callbacks callbacks);
    ~LeastHostedWebView() override;
    LeastHostedWebView(const LeastHostedWebView&) = delete;
    LeastHostedWebView& operator=(const LeastHostedWebView&) = delete;

    QWidget* widget() const override;
    void load(const QUrl& url) override;
    void disableScrollElasticity() override {}

private:
    const Callbacks m_callbacks;
    QPointer<QLabel> m_label;
};

} // namespace rdgui
