#include "gui/host/SessionManagerServer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcServerCommandHandler.h"

#include <boost/format.hpp>

namespace rdgui {

SessionManagerServer::SessionManagerServer() = default;

SessionManagerServer::~SessionManagerServer() = default;

std::shared_ptr<SessionManagerServer> SessionManagerServer::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SessionManagerServer::getInstance");
    static const std::shared_ptr<SessionManagerServer> instance = Create(InterProcessGUIInstance.Get());
    return instance;
}

std::shared_ptr<SessionManagerServer>
SessionManagerServer::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    const std::shared_ptr<SessionManagerServer> manager(new SessionManagerServer,
                                                        rdinterprocessbase::IpcHandlerDeleter{});
    // Without a link (a test of the start-up objects) there is nothing to register with.
    if (link) {
        manager->m_commandHandler = IpcServerCommandHandler::Create(
            manager, link, [](uint32_t value) { CMessageLayer::RequestSessionMessages(int32_t(value)); });
        RegisterForCommands(manager, link);
    }
    return manager;
}

bool SessionManagerServer::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command ||
        command->GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassSessionControl ||
        command->GetType() != TypeNewServerSession)
        return false;
    const uint32_t total = ++m_newServerSessions;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"SessionManagerServer: new server session, sessionID = %1% (%2% so far), not kept") %
               command->GetParamU32(kParamSessionID).value % total);
    return true;
}

void SessionManagerServer::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassSessionControl][kPriority].insert(TypeNewServerSession);
}

} // namespace rdgui
