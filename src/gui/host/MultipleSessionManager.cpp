#include "gui/host/MultipleSessionManager.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/SessionManagerServer.h"

namespace rdgui {

std::shared_ptr<MultipleSessionManager> MultipleSessionManager::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"MultipleSessionManager::getInstance");
    static const std::shared_ptr<MultipleSessionManager> instance(new MultipleSessionManager);
    return instance;
}

bool MultipleSessionManager::SendCommandToAllSessions(rdhelper::BCommand& command)
{
    if (const std::shared_ptr<SessionManagerClient> clients = SessionManagerClient::getInstance())
        clients->SendToAllClients(command);
    if (const std::shared_ptr<SessionManagerServer> servers = SessionManagerServer::FindInstance()) {
        rdhelper::BCommand copy = command;
        servers->SendCommandToAll(copy);
    }
    return true;
}

} // namespace rdgui
