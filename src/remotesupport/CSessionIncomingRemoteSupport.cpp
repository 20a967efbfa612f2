#include "remotesupport/CSessionIncomingRemoteSupport.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/RSCommandType.h"
#include "gui/host/RSModuleServerFactory.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "remotesupport/RemoteSupportSessionManager.h"

#include <boost/format.hpp>

namespace rdremotesupport {

std::shared_ptr<CSessionIncomingRemoteSupport> CSessionIncomingRemoteSupport::Create(
    const std::shared_ptr<rdshared::CPseudoSocket>& socket, const std::shared_ptr<rdshared::CConnectParam>& params,
    const std::shared_ptr<rdgui::RSModuleServerFactory>& factory)
{
    if (!socket || !params || !factory)
        return nullptr;
    auto session = std::make_shared<CSessionIncomingRemoteSupport>(params, factory);
    session->SetSocket(socket);
    session->m_moduleManager->InitSupportedModules(kSupportKindUnnegotiated);
    session->m_moduleManager->SetSession(session);
    session->setState(StatefulSessionState::Running);
    const std::weak_ptr<CSessionIncomingRemoteSupport> weak = session;
    session->m_socketCommands = socket->ConnectReceiveHandler(
        [weak](const std::shared_ptr<rdhelper::BCommand>& command) {
            const auto self = weak.lock();
            return self && command && self->ProcessCommand(*command);
        },
        session);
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
    : CRemoteSupportSession(params), m_factory(std::move(factory)),
      m_moduleManager(RSModuleManager_Server::getInstance(params ? params->SessionID.load() : 0u)),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([sessionId = m_moduleManager->GetSessionId()] {
          return L"CSessionIncomingRemoteSupport[" + std::to_wstring(sessionId) + L"]";
      }))
{
}

CSessionIncomingRemoteSupport::~CSessionIncomingRemoteSupport() = default;

bool CSessionIncomingRemoteSupport::ProcessCommand(const rdhelper::BCommand& command)
{
    const uint8_t commandClass = command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value;
    if (commandClass != rdhelper::BCommand::ClassRemoteSupport && commandClass != rdhelper::BCommand::ClassSession)
        return false;
    if (getState() == StatefulSessionState::Ended)
        return commandClass == rdhelper::BCommand::ClassRemoteSupport;
    if (commandClass == rdhelper::BCommand::ClassRemoteSupport && ProcessRSCommand(command))
        return true;
    const bool handled = m_moduleManager->ProcessCommand(command, shared_from_this());
    // A session command no module took stays for the socket's other readers.
    if (commandClass == rdhelper::BCommand::ClassSession)
        return handled;
    // A partner that negotiates nothing gets its modules once it has discovered them.
    if (command.GetType() == rdhelper::RSCmdDiscoverModules && handled && m_factory)
        m_moduleManager->CreateModules(kUnnegotiatedFeatureMask, *m_factory);
    if (!handled)
        RD_LOG_LIMITED(*m_log, L"command not handled", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: %1% for module %2% "
                                      L"was not handled!") %
                           uint32_t(command.GetType()) % command.GetParamU32(1).value);
    return true;
}

void CSessionIncomingRemoteSupport::End()
{
    SocketClosed();
}

bool CSessionIncomingRemoteSupport::DestroySession()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CSessionIncomingRemoteSupport::DestroySession");
    if (getState() != StatefulSessionState::Ended)
        return CRemoteSupportSession::DestroySession();
    // Shuts the modules down: a receiving module removes what it had not finished.
    RSModuleManager_Server::removeInstance(m_moduleManager->GetSessionId());
    // The handlers of the end still find the session in the manager.
    const bool destroyed = CRemoteSupportSession::DestroySession();
    RemoteSupportSessionManager::getInstance()->RemoveSession(GetSessionID(), this);
    return destroyed;
}

} // namespace rdremotesupport
