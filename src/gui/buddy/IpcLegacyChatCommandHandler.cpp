#include "gui/buddy/IpcLegacyChatCommandHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/buddy/LegacyChatCommand.h"
#include "gui/buddy/ReceiveLegacyChatCommands.h"
#include "gui/shell/InterProcessGUI.h"
#include "ui/kit/IDispatcher.h"

#include <boost/format.hpp>

#include <string>
#include <utility>

namespace ChatLogic {

using rdhelper::BCommand;

namespace ipclegacychatcommandhandler {
namespace {

constexpr uint8_t kParamKind = LegacyChatParams::Kind;

bool IsTakenKind(uint32_t kind)
{
    using Kind = LegacyChatCommandKind;
    for (const Kind taken : {Kind::Message, Kind::Invite, Kind::Join, Kind::FullList, Kind::Leave})
        if (kind == uint32_t(taken))
            return true;
    return false;
}

rdhelper::LogRepeatLimiter& RefusedLog()
{
    static rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"IpcLegacyChatCommandHandler"); }};
    return log;
}

} // namespace
} // namespace ipclegacychatcommandhandler

std::shared_ptr<IpcLegacyChatCommandHandler>
IpcLegacyChatCommandHandler::Create(const std::weak_ptr<ReceiveLegacyChatCommands>& receiver,
                                    const std::shared_ptr<rdgui::InterProcessGUI>& link,
                                    const std::weak_ptr<rdclientbase::IDispatcher>& dispatcher)
{
    const std::weak_ptr<rdgui::InterProcessGUI> weak = link;
    return Create(receiver, link, [weak](const BCommand& command) {
        const auto held = weak.lock();
        return held && held->IsTrustedServiceCommand(command);
    }, dispatcher);
}

std::shared_ptr<IpcLegacyChatCommandHandler>
IpcLegacyChatCommandHandler::Create(const std::weak_ptr<ReceiveLegacyChatCommands>& receiver,
                                    const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
                                    SenderCheck fromService, const std::weak_ptr<rdclientbase::IDispatcher>& dispatcher)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcLegacyChatCommandHandler>(receiver, dispatcher,
                                                                                         std::move(fromService));
    RegisterForCommands(handler, link);
    return handler;
}

IpcLegacyChatCommandHandler::IpcLegacyChatCommandHandler(std::weak_ptr<ReceiveLegacyChatCommands> receiver,
                                                         std::weak_ptr<rdclientbase::IDispatcher> dispatcher,
                                                         SenderCheck fromService)
    : m_receiver(std::move(receiver)), m_dispatcher(std::move(dispatcher)), m_fromService(std::move(fromService))
{
    m_receiverConnection = m_signal.connect([weak = m_receiver](const BCommand& command) {
        if (const auto held = weak.lock())
            held->ProcessCommand(command);
    });
}

IpcLegacyChatCommandHandler::~IpcLegacyChatCommandHandler() = default;

bool IpcLegacyChatCommandHandler::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    namespace h = ipclegacychatcommandhandler;
    if (!command)
        return false;
    const auto dispatcher = m_dispatcher.lock();
    if (!dispatcher) {
        RD_LOG(rdhelper::LogLevel::Error, L"IpcLegacyChatCommandHandler::HandleIpcCommand:: dispatcher is null");
        return false;
    }
    const auto kind = command->GetParamU32(h::kParamKind);
    if (kind.length == 0 || !h::IsTakenKind(kind.value))
        return false;
    // Only the service speaks for the servers: a local process relayed by it could otherwise pose
    // as any chat partner. Taken, so that the contacts list does not see it either.
    if (!m_fromService || !m_fromService(*command)) {
        ++m_dropped;
        RD_LOG_LIMITED(h::RefusedLog(), L"not from the service", rdhelper::LogLevel::Warning,
                       boost::wformat(L"IpcLegacyChatCommandHandler::HandleIpcCommand: chat command of kind %1% "
                                      L"dropped, it did not come from the service") %
                           kind.value);
        return true;
    }
    const auto self = weak_from_this().lock();
    if (!self)
        return false;  // being let go
    const uint64_t size = command->GetSerializedSize64();
    std::shared_ptr<void> share = m_waiting.Take(size);
    if (!share) {
        RD_LOG_LIMITED(h::RefusedLog(), L"dropped, too much waits", rdhelper::LogLevel::Error,
                       boost::wformat(L"IpcLegacyChatCommandHandler::HandleIpcCommand: chat command of %1% bytes "
                                      L"dropped, %2% commands of %3% bytes wait for the main thread") %
                           size % m_waiting.Items() % m_waiting.Bytes());
        return true;
    }
    // Its share goes when the call has run, or when a loop that ends drops it unrun.
    dispatcher->Post([self, copy = BCommand(*command), share = std::move(share)] { self->m_signal(copy); });
    return true;
}

void IpcLegacyChatCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassAccount][kPriority].insert(kCommandType);
}

} // namespace ChatLogic
