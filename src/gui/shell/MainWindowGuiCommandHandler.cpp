#include "gui/shell/MainWindowGuiCommandHandler.h"

#include "core/BCommand.h"
#include "gui/shell/CAdHandler.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "ui/CMainThreadCall.h"

namespace rdgui {

using rdhelper::BCommand;

std::shared_ptr<MainWindowGuiCommandHandler>
MainWindowGuiCommandHandler::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<MainWindowGuiCommandHandler>(link);
    RegisterForCommands(handler, link);
    return handler;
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
    if (const auto window = MainWindowInstance.Get())
        window->ProcessInstantSupportError(command.GetParamU32(kParamErrorType).value,
                                           command.GetParamString(kParamErrorText).value);
}

void MainWindowGuiCommandHandler::HandleControlMainWindow(const BCommand& command)
{
    // An absent action reads as 0: show.
    switch (command.GetParamU32(kParamAction).value) {
    case kActionShow:
        if (const auto window = MainWindowInstance.Get())
            window->ShowWindow();
        break;
    case kActionStartVariant:
        CAdHandler::GetInstance()->SetExtraInfo(CAdHandler::kTriggerKindSessionEnd, 0);
        CAdHandler::GetInstance()->SetExtraInfo(CAdHandler::kTriggerKindStart, 1);
        break;
    case kActionQueryVisible: {
        const uint32_t replyProcessType = command.GetParamU32(kParamReplyProcessType).value;
        const uint32_t requestNumber = command.GetParamU32(BCommand::ParamRequestId).value;
        CMainThreadCall::RunOrPost([self = weak_from_this(), replyProcessType, requestNumber] {
            if (const auto handler = self.lock())
                handler->SendMainWindowVisibility(replyProcessType, requestNumber);
        });
        break;
    }
    case kActionMiniaturize:
        CMainThreadCall::RunOrPost([] {
            if (const auto window = MainWindowInstance.Get(); window && window->IsVisible())
                window->Miniaturize();
        });
        break;
    default:
        break;
    }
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
