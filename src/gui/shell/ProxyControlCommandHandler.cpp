#include "gui/shell/ProxyControlCommandHandler.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdgui {

std::shared_ptr<ProxyControlCommandHandler>
ProxyControlCommandHandler::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<ProxyControlCommandHandler>();
    RegisterForCommands(handler, link);
    return handler;
}

bool ProxyControlCommandHandler::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"ProxyControlCommandHandler: proxy credentials command %1% left unanswered, no proxy dialog") %
               unsigned(command->GetType()));
    return true;
}

void ProxyControlCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassIpcControl][kPriority].insert({kControlProxyPassword, kControlProxyPasswordCancel});
}

} // namespace rdgui
