#include "session/CSessionIncomingRemoteSupport.h"

#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CPseudoSocket.h"
#include "session/RemoteSupportSessionManager.h"

namespace rdremotesupport {

std::shared_ptr<CSessionIncomingRemoteSupport> CSessionIncomingRemoteSupport::Create(
    const std::shared_ptr<rdshared::CPseudoSocket>& socket, const std::shared_ptr<rdshared::CConnectParam>& params,
    const std::shared_ptr<rdgui::RSModuleServerFactory>& factory)
{
    if (!socket || !params || !factory)
        return nullptr;
    auto session = std::make_shared<CSessionIncomingRemoteSupport>(params, factory);
    session->SetSocket(socket);
    const std::weak_ptr<CSessionIncomingRemoteSupport> weak = session;
    const std::weak_ptr<rdshared::CPseudoSocket> weakSocket = socket;
    session->m_socketNotice = socket->ConnectNotifyHandler(
        [weak, weakSocket] {
            const auto held = weakSocket.lock();
            if (held && !held->IsClosed())
                return;
            if (const auto self = weak.lock())
                self->End();
        },
        session);
    return session;
}

CSessionIncomingRemoteSupport::CSessionIncomingRemoteSupport(std::shared_ptr<rdshared::CConnectParam> params,
                                                             std::shared_ptr<rdgui::RSModuleServerFactory> factory)
    : CRemoteSupportSession(std::move(params)), m_factory(std::move(factory))
{
}

CSessionIncomingRemoteSupport::~CSessionIncomingRemoteSupport() = default;

void CSessionIncomingRemoteSupport::End()
{
    if (m_ended.exchange(true))
        return;
    const uint32_t sessionId = GetSessionID();
    auto properties = std::make_shared<rdshared::CEventProperties>();
    // Unsigned, as the session manager raises and reads the same event for its clients.
    properties->SetUInt(rdshared::EventParam::SessionID, sessionId);
    properties->SetUInt(rdshared::EventParam::SessionMode, rdshared::CConnectParam::ModeRemoteSupport);
    properties->SetUInt(rdshared::EventParam::EndReason, kSideRemoteSupport);
    // The handlers of the end still find the session in the manager.
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_RD_SESSION_END, properties);
    RemoteSupportSessionManager::getInstance()->RemoveSession(sessionId, this);
}

} // namespace rdremotesupport
