#include "gui/host/ServerControlPanel.h"

#include "core/BCommand.h"
#include "gui/host/ServerGUIInterface.h"

namespace rdgui {

bool ServerControlPanel::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command || command->GetType() != kTypeUpdateHeader)
        return false;
    UpdateControlHeader();
    return true;
}

void ServerControlPanel::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassIpcControl][kPriority] = {kTypeUpdateHeader};
}

void ServerControlPanel::SetConnectionMode(int mode) { StoreConnectionMode(mode); }

std::vector<ControlMenuItem> ServerControlPanel::GetControlMenuItems()
{
    if (ServerGUIInterface::sharedInstance().IsMeetingStarted())
        return {{kMenuSessionList, kSessionListTitle, false}, {kMenuBackMonitor, kBackMonitorTitle, false}};
    return {{kMenuSessionList, kSessionListTitleRC, false}};
}

} // namespace rdgui
