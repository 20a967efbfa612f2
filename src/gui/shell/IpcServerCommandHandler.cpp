/*
 * Takes session-information commands of the session-control class off the link and hands them to
 * an implementation object built around the session manager and the message-request callback.
 */
#include "gui/shell/IpcServerCommandHandler.h"

#include "core/BCommand.h"
#include "gui/shell/IpcClientServerBaseCommandHandlerImpl.h"

namespace rdgui {

std::shared_ptr<IpcServerCommandHandler>
IpcServerCommandHandler::Create(const std::weak_ptr<rdshared::ISessionManager>& sessionManager,
                                const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
                                std::function<void(uint32_t)> requestMessages)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcServerCommandHandler>(
        std::make_shared<IpcClientServerBaseCommandHandlerImpl>(sessionManager, std::move(requestMessages)));
    // Registration needs the finished shared pointer, so it follows construction and cannot move
    // into the constructor.
    RegisterForCommands(handler, link);
    return handler;
}

IpcServerCommandHandler::IpcServerCommandHandler(std::shared_ptr<IpcClientServerBaseCommandHandlerImpl> impl)
    : m_impl(std::move(impl))
{
}

IpcServerCommandHandler::~IpcServerCommandHandler() = default;

bool IpcServerCommandHandler::HandleCommand(const rdhelper::BCommand& command)
{
    // Class and type must both match: the same type number under another class is returned as not
    // handled.
    if (command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassSessionControl ||
        command.GetType() != TypeSessionInformation)
        return false;
    // Without an implementation the command is still claimed, and its content is dropped.
    if (m_impl)
        m_impl->HandleSessionInformation(command);
    return true;
}

bool IpcServerCommandHandler::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    return command && HandleCommand(*command);
}

void IpcServerCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    // Keep in step with the test in HandleCommand, which turns down a type added only here.
    table[rdhelper::BCommand::ClassSessionControl][kPriority].insert(TypeSessionInformation);
}

} // namespace rdgui
