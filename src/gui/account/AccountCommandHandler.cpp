#include "gui/account/AccountCommandHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/account/CommandResponseHandler.h"
#include "ipc/InterProcessBase.h"
#include "ui/kit/IDispatcher.h"

#include <boost/format.hpp>

#include <utility>

namespace rdguibackend::Detail {

namespace accountcommands {

constexpr uint8_t kParamEndedSessionToken = 93;
// Ahead of the contacts list, which takes these types only to ignore them.
constexpr int32_t kAccountCommandPriority = CommandResponseHandler::kPriority;

rdhelper::LogRepeatLimiter& DroppedLog()
{
    static rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"AccountCommandHandler"); }};
    return log;
}

} // namespace accountcommands


AccountCommandHandler::AccountCommandHandler(std::shared_ptr<rdclientbase::IDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher))
{
}

void AccountCommandHandler::SetReloginHandler(std::function<void()> handler) { m_relogin = std::move(handler); }

void AccountCommandHandler::SetSessionEndedHandler(std::function<void(const rdhelper::ByteArrayTuple& token)> handler)
{
    m_sessionEnded = std::move(handler);
}

bool AccountCommandHandler::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!m_dispatcher || !command)
        return false;
    // A command that ends the session must come from the account server: only the service
    // speaks for it.
    if (m_fromService && !m_fromService(*command))
        return false;
    // Empty when the last owner let go during this call: then there is nobody to tell.
    std::shared_ptr<AccountCommandHandler> self = weak_from_this().lock();
    if (!self)
        return true;
    // A flood must not pile up behind a busy main thread: past a few, a command is dropped.
    if (m_waiting.fetch_add(1) >= kMaxWaitingCommands) {
        --m_waiting;
        RD_LOG_LIMITED(accountcommands::DroppedLog(), L"dropped, too many wait", rdhelper::LogLevel::Error,
                       boost::wformat(L"AccountCommandHandler: command %1% dropped, %2% wait for the dispatcher") %
                           unsigned(command->GetType()) % kMaxWaitingCommands);
        return true;
    }
    m_dispatcher->Post([self = std::move(self), command] {
        --self->m_waiting;
        self->Dispatch(command);
    });
    return true;
}

void AccountCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassAccount][accountcommands::kAccountCommandPriority].insert(
        {kTypeSessionEnded, kTypeRelogin});
}

void AccountCommandHandler::Dispatch(const std::shared_ptr<rdhelper::BCommand>& command)
{
    // The handlers are read now, not when the command came: one installed meanwhile still hears it.
    switch (command->GetType()) {
    case kTypeRelogin:
        if (m_relogin)
            m_relogin();
        break;
    case kTypeSessionEnded:
        if (m_sessionEnded)
            m_sessionEnded(command->GetParam(accountcommands::kParamEndedSessionToken));
        break;
    default:
        break;
    }
}

std::shared_ptr<AccountCommandHandler> CreateAccountCommandHandler(
    const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher)
{
    const std::shared_ptr<rdinterprocessbase::InterProcessBase> ipc = rdshared::InterProcessSharedInstance.Get();
    if (!ipc)
        return nullptr;
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<AccountCommandHandler>(dispatcher);
    handler->m_fromService = MakeServiceSenderCheck(ipc);
    rdinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(handler, ipc);
    return handler;
}

} // namespace rdguibackend::Detail
