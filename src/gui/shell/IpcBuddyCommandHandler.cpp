#include "gui/shell/IpcBuddyCommandHandler.h"

#include "core/BCommand.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcBuddyCommandHandlerImpl.h"

#include <iterator>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;

std::shared_ptr<IpcBuddyCommandHandler> IpcBuddyCommandHandler::Create(const std::shared_ptr<InterProcessGUI>& link,
                                                                      const std::weak_ptr<CBListRoot>& root)
{
    const std::weak_ptr<InterProcessGUI> weak = link;
    return Create(link, [weak](const BCommand& command) {
        const auto held = weak.lock();
        return held && held->IsTrustedServiceCommand(command);
    }, root);
}

std::shared_ptr<IpcBuddyCommandHandler>
IpcBuddyCommandHandler::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
                               SenderCheck fromService, const std::weak_ptr<CBListRoot>& root)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcBuddyCommandHandler>(
        std::make_shared<IpcBuddyCommandHandlerImpl>(link, root), std::move(fromService));
    RegisterForCommands(handler, link);
    return handler;
}

IpcBuddyCommandHandler::IpcBuddyCommandHandler(std::shared_ptr<IBuddyCommandHandlerIpcImpl> impl,
                                               SenderCheck fromService)
    : m_impl(std::move(impl)), m_fromService(std::move(fromService))
{
}

IpcBuddyCommandHandler::~IpcBuddyCommandHandler() = default;

bool IpcBuddyCommandHandler::HandleCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command || !m_impl)
        return false;
    const uint8_t commandClass = command->GetParamU8(BCommand::ParamCommandClass).value;
    if (commandClass == BCommand::ClassAccount) {
        // The account server speaks through the service alone: a local process relayed by it
        // would speak for the server (a partner's join request, messages to this client).
        if (m_fromService && m_fromService(*command))
            m_impl->HandleBuddyCommand(command);
        else
            ++m_dropped;
        return true;
    }
    if (commandClass == BCommand::ClassIpcControl && command->GetType() == kControlBuddyAccountInfo) {
        m_impl->HandleAccountInfoRequest(*command);
        return true;
    }
    return false;
}

bool IpcBuddyCommandHandler::HandleIpcCommand(const std::shared_ptr<BCommand>& command) { return HandleCommand(command); }

void IpcBuddyCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassIpcControl][kPriority].insert(kControlBuddyAccountInfo);
    table[BCommand::ClassAccount][kPriority].insert(std::begin(kBuddyCommandTypes), std::end(kBuddyCommandTypes));
}

} // namespace rdgui
