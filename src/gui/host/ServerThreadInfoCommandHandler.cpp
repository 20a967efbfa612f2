/*
 * Hands session commands that arrive on an IPC link to the incoming session they name. Create
 * registers the handler on the link, the command table it fills selects the types, and
 * HandleCommand looks the session up through a weakly held finder and gives that session two
 * chances to claim the command.
 */
#include "gui/host/ServerThreadInfoCommandHandler.h"

#include "core/BCommand.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/IFindServerThreadInfo.h"

#include <utility>

namespace rdgui {

using rdhelper::BCommand;

ServerThreadInfoCommandHandler::ServerThreadInfoCommandHandler(std::weak_ptr<IFindServerThreadInfo> finder)
    : m_finder(std::move(finder))
{
}

std::shared_ptr<ServerThreadInfoCommandHandler>
ServerThreadInfoCommandHandler::Create(std::weak_ptr<IFindServerThreadInfo> finder,
                                       const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<ServerThreadInfoCommandHandler>(std::move(finder));
    RegisterForCommands(handler, link);
    return handler;
}

void ServerThreadInfoCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassSessionControl][kPriority].insert(
        {CServerThreadInfo::kTypeCapabilityUpdate, CServerThreadInfo::kTypeRemoteControlAllowed,
         CServerThreadInfo::kTypeRecordingControl, CServerThreadInfo::kTypeTransceiverControl});
}

bool ServerThreadInfoCommandHandler::HandleCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return false;
    const auto finder = m_finder.lock();
    if (!finder)
        return false;
    const auto session = finder->FindServerThreadInfo(command->GetParamU32(kParamSessionId).value);
    if (!session)
        return false;
    // The second method sees only what the first left unclaimed, and false from both leaves the
    // command unclaimed here as well.
    return session->ProcessSessionControlCommand(command) || session->ProcessIpcCommand(command);
}

} // namespace rdgui
