#include "gui/shell/IpcControlCommandDispatcher.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/ProcessEnvironment.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/BlessedHelper.h"
#include "ipc/HelperArguments.h"
#include "ipc/ProcessControl.h"
#include "ipc/UserIdentity.h"
#include "screen/CNameCache.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdgui {

namespace {

constexpr uint8_t kParamSparedUserId = 1;

} // namespace

IpcControlCommandDispatcher::IpcControlCommandDispatcher(InterProcessGUI& link) : m_link(link)
{
    m_actions.runsAsAgent = [] { return rdhelper::IsAgentProcess(); };
    // The root helper outlives the service's stop, which ends this process's unit with it.
    m_actions.launchPrivilegedHelper = [](const rdhelper::HelperArguments& arguments) {
        return rdhelper::LaunchPrivilegedHelper(arguments, false);
    };
}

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
    const uint8_t type = command->GetType();
    // Names of partner IDs go to the process's name cache, whichever process asks or pushes.
    if (type == rdshared::CNameCache::Control_NameCacheRequest || type == rdshared::CNameCache::Control_NameCachePush) {
        if (const auto cache = rdshared::CNameCache::GetInstance()) {
            if (type == rdshared::CNameCache::Control_NameCacheRequest)
                cache->Received_NameCacheRequest(*command);
            else
                cache->Received_NameCachePush(*command);
        }
        return true;
    }
    if (type != kControlSetting && type != kControlStopService && type != kControlRestartAfterService)
        return IpcCommandDispatcher::DispatchCommandInternal(command);
    // The desktop process keeps the sending state of the screen it presents; the back monitor's
    // buttons follow it. No other setting of another process is taken.
    if (type == kControlSetting &&
        command->GetParamString(rdhelper::Settings::ParamKey).value == rdshared::UserSettingsKeys::Current_Session_State &&
        m_link.IsTrustedRelayFrom(*command, InterProcessGUI::ProcessTypeDesktop)) {
        HandleSetting(*command);
        return true;
    }
    // Claimed in any case: no handler and no fallback may act on them for another sender.
    if (!m_link.IsTrustedServiceCommand(*command))
        return true;
    switch (type) {
    case kControlSetting:
        HandleSetting(*command);
        break;
    case kControlStopService:
        HandleStopService(*command);
        break;
    default:
        HandleRestartAfterService();
        break;
    }
    return true;
}

void IpcControlCommandDispatcher::HandleSetting(const rdhelper::BCommand& command)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings || !settings->ReceivedSettingsCommand(command))
        return;
    // The service's value was refused in favour of this process's own: the service learns it.
    const std::wstring key = command.GetParamString(rdhelper::Settings::ParamKey).value;
    rdhelper::BCommand confirm(kControlSetting, rdhelper::BCommand::ClassIpcControl);
    confirm.SetParamString(rdhelper::Settings::ParamKey, key);
    if (settings->HasProperty(key))
        confirm.AddParamAny(rdhelper::Settings::ParamValue, settings->GetValue(key),
                            rdhelper::Settings::ParamValueType);
    m_link.SendCommand(confirm, InterProcessGUI::ProcessTypeService, {}, 0, false);
}

void IpcControlCommandDispatcher::HandleStopService(const rdhelper::BCommand& command)
{
    const Actions actions = CurrentActions();
    if (actions.runsAsAgent()) {
        const auto spared = command.GetParamU32(kParamSparedUserId);
        if (spared.length && spared.value == rdhelper::GetCurrentUserID())
            return;
        RD_LOG(rdhelper::LogLevel::Info, L"IpcControlCommandDispatcher: the service stops; unloading the agents");
        // Blocks the link's thread until the desktop agent is down; the results change nothing.
        rdhelper::UnloadDesktopAgent(true);
        rdhelper::UnloadGUIAgent();
        return;
    }
    if (!actions.quit) {
        RD_LOG(rdhelper::LogLevel::Warning,
               L"IpcControlCommandDispatcher: the service stops; nothing quits the application");
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"IpcControlCommandDispatcher: the service stops; quitting without confirmation");
    actions.quit();
}

void IpcControlCommandDispatcher::HandleRestartAfterService()
{
    rdhelper::HelperArgumentFlags flags;
    flags.startAppAsProcess = true;
    flags.waitForServiceTermination = true;
    flags.host = rdhelper::IsHostModule();
    const rdhelper::HelperArguments arguments = rdhelper::MakeHelperArguments(flags);
    if (!CurrentActions().launchPrivilegedHelper(arguments))
        RD_LOG(rdhelper::LogLevel::Error, L"IpcControlCommandDispatcher: the helper for the restart after the service "
                                          L"did not start");
}

} // namespace rdgui
