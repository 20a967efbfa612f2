#include "gui/host/ServerControlOSX.h"

#include "core/BCommand.h"
#include "gui/host/ServerGUIInterface.h"

namespace rdgui {

bool ServerControlOSX::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command || command->GetType() != kTypeUpdateHeader)
        return false;
    UpdateControlHeader();
    return true;
}

void ServerControlOSX::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassIpcControl][kPriority] = {kTypeUpdateHeader};
}

void ServerControlOSX::SetConnectionMode(int mode) { StoreConnectionMode(mode); }

std::vector<ControlMenuItem> ServerControlOSX::GetControlMenuItems()
{
    if (ServerGUIInterface::sharedInstance().IsMeetingStarted())
        return {{kMenuSessionList, kSessionListTitle, false}, {kMenuBackMonitor, kBackMonitorTitle, false}};
    return {{kMenuSessionList, kSessionListTitleRC, false}};
}

} // namespace rdgui
