#include "gui/shell/MainWindowGuiCommandHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/ads/CAdHandler.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::BCommand;

namespace mainwindowguicommandhandler {

rdhelper::LogRepeatLimiter& RefusedLog()
{
    static rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"MainWindowGuiCommandHandler"); }};
    return log;
}

} // namespace mainwindowguicommandhandler

std::shared_ptr<MainWindowGuiCommandHandler>
MainWindowGuiCommandHandler::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<MainWindowGuiCommandHandler>(link);
    RegisterForCommands(handler, link);
    return handler;
}

uint32_t MainWindowGuiCommandHandler::StampedSender(const BCommand& command)
{
    const auto sender = command.GetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType);
    return sender.length ? sender.value : rdinterprocessbase::InterProcessBase::ProcessTypeService;
}

std::optional<uint32_t> MainWindowGuiCommandHandler::VisibilityAsker(const BCommand& command, uint8_t replyTypeParam)
{
    // The answer leaves as this process's and carries the asker's request number: sent to a type
    // the asker names, it would answer another process's pending request.
    const auto replyType = command.GetParamU32(replyTypeParam);
    const uint32_t sender = StampedSender(command);
    if (!replyType.length || replyType.value != sender) {
        RD_LOG_LIMITED(mainwindowguicommandhandler::RefusedLog(), L"visibility answer to another process",
                       rdhelper::LogLevel::Warning,
                       boost::wformat(L"MainWindowGuiCommandHandler: visibility question of process type %1% not "
                                      L"answered, it names process type %2%") %
                           sender % replyType.value);
        return std::nullopt;
    }
    return sender;
}

MainWindowGuiCommandHandler::MainWindowGuiCommandHandler(
    const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
    : m_link(link)
{
}

MainWindowGuiCommandHandler::~MainWindowGuiCommandHandler() = default;

bool MainWindowGuiCommandHandler::HandleCommand(const BCommand& command)
{
    switch (command.GetType()) {
    case kTypeInstantSupportError:
        HandleControlInstantSupportError(command);
        return true;
    case kTypeMainWindow:
        HandleControlMainWindow(command);
        return true;
    case kTypeIgnored:
        return true;
    default:
        return false;
    }
}

bool MainWindowGuiCommandHandler::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    return command && HandleCommand(*command);
}

void MainWindowGuiCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassIpcControl][kPriority].insert({kTypeIgnored, kTypeMainWindow, kTypeInstantSupportError});
}

void MainWindowGuiCommandHandler::HandleControlInstantSupportError(const BCommand& command)
{
    // Only the service's reach this handler (InterProcessGUI refuses those of other processes).
    if (const auto window = MainWindowInstance.Get())
        window->ProcessInstantSupportError(command.GetParamU32(kParamErrorType).value,
                                           command.GetParamString(kParamErrorText).value);
}

void MainWindowGuiCommandHandler::HandleControlMainWindow(const BCommand& command)
{
    // An absent action reads as 0: show.
    switch (command.GetParamU32(kParamAction).value) {
    case kActionShow:
        RunOrPostOnce(m_showPending, &MainWindowGuiCommandHandler::ShowMainWindow);
        break;
    case kActionStartVariant:
        CAdHandler::GetInstance()->SetExtraInfo(CAdHandler::kTriggerKindSessionEnd, 0);
        CAdHandler::GetInstance()->SetExtraInfo(CAdHandler::kTriggerKindStart, 1);
        break;
    case kActionQueryVisible: {
        const std::optional<uint32_t> asker = VisibilityAsker(command, kParamReplyProcessType);
        if (!asker)
            break;
        const uint32_t requestNumber = command.GetParamU32(BCommand::ParamRequestId).value;
        {
            std::lock_guard lock(m_visibilityLock);
            if (m_visibilityRequests.size() >= kMaxWaitingAskers && m_visibilityRequests.count(*asker) == 0)
                break;
            m_visibilityRequests[*asker] = requestNumber;
        }
        RunOrPostOnce(m_visibilityPending, &MainWindowGuiCommandHandler::SendPendingVisibility);
        break;
    }
    case kActionMiniaturize:
        RunOrPostOnce(m_miniaturizePending, &MainWindowGuiCommandHandler::MiniaturizeMainWindow);
        break;
    default:
        break;
    }
}

void MainWindowGuiCommandHandler::RunOrPostOnce(std::atomic<bool>& pending,
                                                void (MainWindowGuiCommandHandler::*work)())
{
    if (pending.exchange(true))
        return;
    CMainThreadCall::RunOrPost([self = weak_from_this(), &pending, work] {
        const auto handler = self.lock();
        if (!handler)
            return;
        // Cleared first: a command that comes while the work runs is served by another call.
        pending = false;
        ((*handler).*work)();
    });
}

void MainWindowGuiCommandHandler::ShowMainWindow()
{
    if (const auto window = MainWindowInstance.Get())
        window->ShowWindow();
}

void MainWindowGuiCommandHandler::MiniaturizeMainWindow()
{
    if (const auto window = MainWindowInstance.Get(); window && window->IsVisible())
        window->Miniaturize();
}

void MainWindowGuiCommandHandler::SendPendingVisibility()
{
    std::map<uint32_t, uint32_t> requests;
    {
        std::lock_guard lock(m_visibilityLock);
        requests.swap(m_visibilityRequests);
    }
    for (const auto& [replyProcessType, requestNumber] : requests)
        SendMainWindowVisibility(replyProcessType, requestNumber);
}

void MainWindowGuiCommandHandler::SendMainWindowVisibility(uint32_t replyProcessType, uint32_t requestNumber)
{
    const auto window = MainWindowInstance.Get();
    const bool visible = window && window->IsVisible();
    const auto link = m_link.lock();
    if (!link)
        return;
    BCommand answer(kTypeMainWindow, BCommand::ClassIpcControl);
    answer.SetParamU32(BCommand::ParamAnsweredRequest, requestNumber);
    answer.SetParamU8(kParamVisible, visible ? 1 : 0);
    link->SendCommand(answer, replyProcessType, {}, 0, false);
}

} // namespace rdgui
