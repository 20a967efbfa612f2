#include "gui/shell/IpcControlCommandDispatcher.h"

#include "core/BCommand.h"
#include "gui/shell/InterProcessGUI.h"

namespace rdgui {

IpcControlCommandDispatcher::IpcControlCommandDispatcher(InterProcessGUI& link) : m_link(link) {}

IpcControlCommandDispatcher::~IpcControlCommandDispatcher() = default;

void IpcControlCommandDispatcher::SetActions(const Actions& actions)
{
    std::lock_guard lock(m_actionsLock);
    if (actions.runsAsAgent)
        m_actions.runsAsAgent = actions.runsAsAgent;
    if (actions.launchPrivilegedHelper)
        m_actions.launchPrivilegedHelper = actions.launchPrivilegedHelper;
    if (actions.quit)
        m_actions.quit = actions.quit;
}

IpcControlCommandDispatcher::Actions IpcControlCommandDispatcher::CurrentActions()
{
    std::lock_guard lock(m_actionsLock);
    return m_actions;
}

bool IpcControlCommandDispatcher::DispatchCommandInternal(const std::shared_ptr<rdhelper::BCommand>& command)
{
    switch (command->GetType()) {
    case kControlSetting:
    case kControlStopService:
    case kControlRestartAfterService:
        return true;
    default:
        return IpcCommandDispatcher::DispatchCommandInternal(command);
    }
}

void IpcControlCommandDispatcher::HandleSetting(const rdhelper::BCommand&) {}
void IpcControlCommandDispatcher::HandleStopService(const rdhelper::BCommand&) {}
void IpcControlCommandDispatcher::HandleRestartAfterService() {}

} // namespace rdgui
