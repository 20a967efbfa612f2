// The place for a comment about a finished or running session, made for the session's connection
// GUID and its view mediator by the toolbar actions. Main thread only.
#pragma once

#include <QString>

#include <memory>

namespace rdgui {

class ClientViewMediator;

class SessionCommentViewController {
public:
    SessionCommentViewController(const QString& clientGuid, std::weak_ptr<ClientViewMediator> mediator)
        : m_clientGuid(clientGuid), m_mediator(std::move(mediator))
    {
    }

    QString clientGUID() const { return m_clientGuid; }
    std::weak_ptr<ClientViewMediator> mediator() const { return m_mediator; }

private:
    const QString m_clientGuid;
    const std::weak_ptr<ClientViewMediator> m_mediator;
};

} // namespace rdgui
