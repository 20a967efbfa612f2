#include "gui/client/SendFileSessions.h"

#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "core/PlatformWrappers.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/host/CSendFileModuleConnector.h"
#include "gui/host/RSModuleServerFactory.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "session/ClientTextHelpers.h"
#include "session/RCAccessControlSettings.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "gui/client/ShowConnectionStatus.h"
#include "gui/client/SessionPartnerName.h"

#include <boost/format.hpp>

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Warning;
using rdremotesupport::RemoteSupportSessionManager;
using rdshared::RCAccessControlSettings;

namespace {

// The incoming side's record of the kind the parameters ask for.
RCAccessControl IncomingAccessControl(const RCAccessControl& present)
{
    switch (present.getType()) {
    case RCAccessControl::Undefined:
        return RCAccessControlSettings::Load(RCAccessControlSettings::Server);
    case RCAccessControl::Custom:
        return RCAccessControlSettings::LoadCustom(RCAccessControlSettings::Server);
    default:
        return RCAccessControl(present.getType());
    }
}

std::wstring PartnerName(const rdshared::CConnectParam& params)
{
    return SessionPartnerName(params, SendFileSessions::kPartnerNameOptions);
}

} // namespace

void SendFileSessions::CreateSendFileServer(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                            const std::shared_ptr<rdshared::CConnectParam>& params)
{
    if (params)
        params->AccessControl = IncomingAccessControl(params->AccessControl);
    const auto factory = std::make_shared<RSModuleServerFactory>();
    const auto session = rdremotesupport::CSessionIncomingRemoteSupport::Create(socket, params, factory);
    if (!session) {
        RD_LOG(Error, L"CServerGUI::CreateSendFileServer: incoming remote support session could not be created!");
        return;
    }
    const uint32_t sessionId = params->SessionID;
    // The session made its module manager: the connector follows it from here on.
    AddSendFileSession(sessionId, session, CreateSendFileConnector(sessionId));
    const std::shared_ptr<rdshared::CParticipantManager> manager = params->ParticipantManager;
    if (!manager) {
        RD_LOG(Error, L"CServerGUI::CreateSendFileServer: ParticipantManager is not available!");
        return;
    }
    const uint32_t ownNumber = rdshared::CConnectionHandler::OwnIdOfSession(*params);
    manager->SetMyParticipantIdentifier(
        rdhelper::ParticipantIdentifier::FromClientAndSession(static_cast<int32_t>(ownNumber), sessionId));
    manager->StartFullSynchronisation(sessionId);
    session->ConnectStreamSignals();
    session->CreateModuleStream(kSendFileModuleStream);
}

void SendFileSessions::AddSendFileSession(uint32_t sessionId,
                                          const std::shared_ptr<rdremotesupport::CRemoteSupportSession>& session,
                                          const std::shared_ptr<CSendFileModuleConnector_Server>& connector)
{
    const std::shared_ptr<rdshared::CPseudoSocket> socket = session ? session->GetSocket() : nullptr;
    if (sessionId == 0 || !connector || !socket) {
        RD_LOG(Error, L"CServerGUI::AddSendFileSession: invalid parameters encountered, cannot create session!");
        return;
    }
    if (socket->GetStartTime() == 0)
        socket->SetStartTime(static_cast<uint32_t>(rdhelper::GetMonotonicMilliseconds()));
    RemoteSupportSessionManager::getInstance()->AddSession(session);
    std::lock_guard lock(m_lock);
    if (m_sendFileSessions.count(sessionId) != 0)
        RD_LOG(Warning, boost::wformat(L"CServerGUI::AddSendFileSession: SendFile session already exists: %1%.") %
                            sessionId);
    m_sendFileSessions[sessionId] = connector;
}

void SendFileSessions::RemoveSendFileSession(uint32_t sessionId)
{
    const auto session = RemoteSupportSessionManager::getInstance()->FindSession(sessionId);
    const std::shared_ptr<rdshared::CConnectParam> params = session ? session->GetConnectParam() : nullptr;
    if (!params || !params->HasSessionMarker())
        return;
    std::shared_ptr<CSendFileModuleConnector_Server> removed;
    {
        std::lock_guard lock(m_lock);
        const auto found = m_sendFileSessions.find(sessionId);
        if (found != m_sendFileSessions.end()) {
            removed = std::move(found->second);
            m_sendFileSessions.erase(found);
        }
    }
    if (!removed)
        RD_LOG(Warning, boost::wformat(L"CServerGUI::RemoveSendFileSession: SendFile session does not exist: %1%.") %
                            sessionId);
    if (const std::shared_ptr<rdshared::CPseudoSocket> socket = session->GetSocket())
        rdshared::ShowConnectionStatus(L"IDS_STATUS_SESSIONCLOSED_EX", PartnerName(*params),
                                       rdclientbase::FormatElapsedTime(socket->GetStartTime()), 0);
}

std::shared_ptr<CSendFileModuleConnector_Server> SendFileSessions::FindSendFileSession(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_sendFileSessions.find(sessionId);
    return found != m_sendFileSessions.end() ? found->second : nullptr;
}

} // namespace rdgui
