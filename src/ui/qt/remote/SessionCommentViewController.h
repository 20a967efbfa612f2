// The popover in which the supporter comments on the running session: the management console's
// comment page for the session's connection GUID, which closes the popover by navigating to
// "about:close". Made by the toolbar actions for the comment item; the session view's mediator
// knows while the popover is shown. Main thread only.
#pragma once

#include "ui/qt/kit/HostedWebViewController.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace rdgui {

class ClientViewMediator;

class SessionCommentViewController : public HostedWebViewController {
public:
    static constexpr int kViewWidth = 500;
    static constexpr int kViewHeight = 400;
    static constexpr const char* kCloseAddress = "about:close";

    SessionCommentViewController(const QString& clientGuid, std::weak_ptr<ClientViewMediator> mediator);
    ~SessionCommentViewController() override;

    // The console's comment page for the GUID; invalid (with a logged error) when the texts that
    // make it do not fit their values.
    static QUrl consoleUrlWithClientGUID(const QString& clientGuid);

    QString clientGUID() const { return m_clientGuid; }
    std::weak_ptr<ClientViewMediator> mediator() const { return m_mediator; }
    // Closes the popover when there is one.
    void close();

protected:
    void awakeFromNib() override;
    void webViewDidFinishLoad(const QUrl& mainFrameURL) override;
    void popoverDidShow() override;
    void popoverDidClose() override;

private:
    void setMediatorPopoverShown(bool shown);

    const QString m_clientGuid;
    std::weak_ptr<ClientViewMediator> m_mediator;
};

} // namespace rdgui
