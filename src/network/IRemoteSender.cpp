#include "network/IRemoteSender.h"

#include "transport/AsioLibError.h"
#include "transport/PostCompletionHandlers.h"
#include "transport/RemoteSession.h"

namespace rdasiolib {

RemoteSessionSender::RemoteSessionSender(const std::shared_ptr<RemoteSession>& session)
    : m_Session(session), m_SessionId(session ? session->GetInstanceID() : 0)
{
}

void RemoteSessionSender::SendCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                                      uint32_t carrierSelector)
{
    if (const auto session = m_Session.lock())
        session->SendCmd(command, std::move(completion), std::move(ackHandler), carrierSelector);
    else
        PostCompletionHandlers(std::move(completion), std::move(ackHandler),
                               error::make_error_code(error::no_remote_session));
}

void RemoteSessionSender::SendCommands(const std::shared_ptr<const Commands>& commands, Handler completion,
                                       Handler ackHandler, uint32_t carrierSelector)
{
    const auto session = m_Session.lock();
    if (session && commands)
        session->SendCmds(*commands, std::move(completion), std::move(ackHandler), carrierSelector);
    else
        PostCompletionHandlers(std::move(completion), std::move(ackHandler),
                               error::make_error_code(error::no_remote_session));
}

void RemoteSessionSender::Disconnect(uint32_t reason)
{
    if (const auto session = m_Session.lock())
        session->Disconnect(reason);
}

} // namespace rdasiolib
