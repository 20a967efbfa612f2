#include "network/CInterProcessNetwork.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/CProcessConnector.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkStartup.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"

#include <boost/format.hpp>

namespace rdnetwork {

namespace Keys = rdclientbase::ClientSettingsKeys;
namespace LogLevel = rdhelper::LogLevel;

void CInterProcessNetwork::Start(NetworkMode mode)
{
    m_Mode = mode;
}

void CInterProcessNetwork::Stop() {}

void CInterProcessNetwork::UpdateOnlineState()
{
    if (m_ManualStop) {
        RD_LOG(LogLevel::Info, L"UpdateOnlineState m_ManualStop");
        Offline(EOnlineState::Offline);
        return;
    }
    const auto settings = MachineSettingsInstance.Get();
    const bool online = m_Mode == kNetworkModeStandAlone ||
                        (settings && (settings->GetBool(Keys::kAlways_Online) ||
                                      settings->GetInt(Keys::kReboot_Autostart_Set) != 0));
    RD_LOG(LogLevel::Info, boost::wformat(L"UpdateOnlineState newOnlineValue %1%") % online);
    if (online)
        Online();
    else
        Offline(EOnlineState::Offline);
}

void CInterProcessNetwork::ShowProxyDialog(const std::wstring&, ProxyCredentialsAnswer answer)
{
    if (!ProxyConfigurationInstance.Get())
        RD_LOG(LogLevel::Critical, L"CInterProcessNetwork::ShowProxyDialog: Rondelmark is offline");
    if (answer)
        answer(false, rdhelper::ProxyOptions(L"", 0, std::nullopt, std::nullopt));
}

bool CInterProcessNetwork::SendBCommand(rdhelper::BCommand& command, uint32_t, int, bool)
{
    if (command.GetParamU32(rdhelper::BCommand::ParamRequestId).length == 0)
        command.SetParamU32(rdhelper::BCommand::ParamRequestId, rdhelper::BCommand::NextRequestId());
    // No process can connect yet: none takes it, and none will come for a queued copy.
    return false;
}

void CInterProcessNetwork::Received_ProviderRegistration(const rdhelper::BCommand& command,
                                                         const std::shared_ptr<rdhelper::CProcessConnector>& sender)
{
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CInterProcessNetwork::Received_ProviderRegistration(): %1% from client %2% dropped, "
                          L"provider registrations are not handled") %
               command.ToString() % (sender ? sender->GetHalvornID() : 0));
}

} // namespace rdnetwork
