#include "gui/shell/IpcSessionEndMessageHandler.h"

#include "core/BCommand.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/kit/ShowOkMessageBox.h"

namespace rdgui {

using rdhelper::BCommand;

std::shared_ptr<IpcSessionEndMessageHandler>
IpcSessionEndMessageHandler::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcSessionEndMessageHandler>();
    RegisterForCommands(handler, link);
    return handler;
}

IpcSessionEndMessageHandler::IpcSessionEndMessageHandler() = default;
IpcSessionEndMessageHandler::~IpcSessionEndMessageHandler() = default;

bool IpcSessionEndMessageHandler::HandleCommand(const BCommand& command)
{
    if (command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl ||
        command.GetType() != kTypeSessionTerminate)
        return false;
    ShowSessionEndMessage(command);
    return true;
}

bool IpcSessionEndMessageHandler::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    return command && HandleCommand(*command);
}

void IpcSessionEndMessageHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassSessionControl][kPriority].insert(kTypeSessionTerminate);
}

void IpcSessionEndMessageHandler::ShowSessionEndMessage(const BCommand& command)
{
    const wchar_t* messageKey = nullptr;
    switch (command.GetParamU32(kParamReason).value) {
    case kReasonKicked:
        messageKey = L"IDS_YOU_GOT_KICKED";
        break;
    case kReasonLockedMeeting:
        messageKey = L"IDS_LOCKED_MEETING_REJECTED";
        break;
    default:
        return;
    }
    // Late in the shut-down the handler is gone, and with it the box.
    const auto handler = MessageBoxHandlerInstance.Get();
    if (!handler)
        return;
    ShowOkMessageBox(handler, GetLocalizedWString(messageKey), GetLocalizedWString(L"IDS_RONDELMARK_TITLE"), 0, 0);
}

} // namespace rdgui
