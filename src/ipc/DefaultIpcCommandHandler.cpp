#include "ipc/DefaultIpcCommandHandler.h"

#include "core/BCommand.h"

namespace rdinterprocessbase {

bool DefaultIpcCommandHandler::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>&)
{
    return true;
}

void DefaultIpcCommandHandler::GetCommandsToRegister(IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassIpcControl][kPriority].insert({16, 57, 73});
    table[rdhelper::BCommand::ClassSessionControl][kPriority].insert(28);
}

std::shared_ptr<DefaultIpcCommandHandler> CreateDefaultIpcCommandHandler(const std::shared_ptr<InterProcessBase>& link)
{
    auto handler = MakeIpcCommandHandler<DefaultIpcCommandHandler>();
    IpcCommandHandlerBase::RegisterForCommands(handler, link);
    return handler;
}

} // namespace rdinterprocessbase
