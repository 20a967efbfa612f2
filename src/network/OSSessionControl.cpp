#include "network/OSSessionControl.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/UserIdentity.h"
#include "network/CInterProcessNetwork.h"
#include "network/IPCHandler.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"

#include <boost/format.hpp>

namespace rdnetwork {

using rdhelper::LogLevel::Info;

OSSessionControlLinux::OSSessionControlLinux(ConsoleUser consoleUser)
    : m_ConsoleUser(consoleUser ? std::move(consoleUser) : ConsoleUser([] { return rdhelper::GetConsoleUserID(); }))
{
}

void OSSessionControlLinux::LastRDSessionTerminated()
{
    RD_LOG(Info, std::wstring(L"OSSessionControlOSX::LastRDSessionTerminated --> SendLockScreenToDesktop"));
    SendLockScreenToDesktop();
}

void OSSessionControlLinux::SendLockScreenToDesktop()
{
    const auto settings = MachineSettingsInstance.Get();
    if (!settings) {
        RD_LOG(rdhelper::LogLevel::Error,
               std::wstring(L"OSSessionControlOSX::SendLockScreenToDesktop: Can't lock screen because "
                            L"g_MachineSettings is already destroyed!"));
        return;
    }
    const wchar_t* key = rdclientbase::ClientSettingsKeys::kAutoLockOnSessionEnd;
    if (!settings->HasProperty(key) || !settings->GetBool(key))
        return;
    const int64_t user = m_ConsoleUser();
    if (user < 0) {
        // -1 would address every OS session: every user's screen would lock.
        RD_LOG(rdhelper::LogLevel::Warning,
               std::wstring(L"OSSessionControlOSX::SendLockScreenToDesktop: console user unknown, no screen locked"));
        return;
    }
    if (user == 0) {
        RD_LOG(Info, std::wstring(L"OSSessionControlOSX::SendLockScreenToDesktop: Can't lock root session!"));
        settings->SetProperty(key, false, false, rdhelper::ChangedByLogic);
        return;
    }
    RD_LOG(Info, boost::wformat(L"OSSessionControlOSX::SendLockScreenToDesktop in session %1%") % user);
    rdhelper::BCommand lock(kTypeLockScreen, rdhelper::BCommand::ClassIpcControl);
    if (const auto network = InterProcessNetworkInstance.Get())
        network->SendBCommand(lock, IPCHandler::kDesktopProcess, static_cast<int>(user), true);
}

} // namespace rdnetwork
