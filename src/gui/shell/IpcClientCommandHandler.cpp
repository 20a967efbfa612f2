#include "gui/shell/IpcClientCommandHandler.h"

#include "core/BCommand.h"
#include "gui/shell/IpcClientCommandHandlerImpl.h"
#include "login/CLoginServer.h"

namespace rdgui {

std::shared_ptr<IpcClientCommandHandler>
IpcClientCommandHandler::Create(const std::weak_ptr<rdshared::ISessionManager>& sessionManager,
                                const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
                                std::function<void(uint32_t)> requestMessages)
{
    auto impl = std::make_shared<IpcClientCommandHandlerImpl>(
        sessionManager,
        [](const std::weak_ptr<rdshared::ISessionManager>& manager) {
            return rdshared::CLoginServer::CreateAdmittingMeetingJoiners(manager);
        },
        IpcClientCommandHandlerImpl::PartnerArrived{}, std::move(requestMessages));
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcClientCommandHandler>(std::move(impl));
    RegisterForCommands(handler, link);
    return handler;
}

IpcClientCommandHandler::IpcClientCommandHandler(std::shared_ptr<IpcClientCommandHandlerImpl> impl)
    : m_impl(std::move(impl))
{
}

IpcClientCommandHandler::~IpcClientCommandHandler() = default;

bool IpcClientCommandHandler::HandleCommand(const rdhelper::BCommand& command)
{
    return m_impl && m_impl->HandleCommand(command);
}

bool IpcClientCommandHandler::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    return command && HandleCommand(*command);
}

void IpcClientCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    using Impl = IpcClientCommandHandlerImpl;
    // Session end is not asked for: its own handlers take it.
    table[rdhelper::BCommand::ClassSessionControl][kPriority].insert(
        {Impl::TypeConnectionIncoming, Impl::TypeSessionChangeMode, Impl::TypeSessionInformation,
         Impl::TypePartnerReconnecting, Impl::TypeFullSynchronisationStarted});
}

} // namespace rdgui
