// The client session's tabs in the remote-control window and the accessors the window binds to.
#include "gui/client/CClient.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/remote/ClientTabBase.h"
#include "gui/remote/ClientWindowBase.h"
#include "gui/remote/IRemoteDesktopPanel.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/DataStream.h"
#include "settings/CConnectionSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdgui {

namespace LogLevel = rdhelper::LogLevel;

std::shared_ptr<ClientTabBase> CClient::CreateClientTab(const std::shared_ptr<ClientTabRemoteDesktopLink>& link,
                                                        bool newWindow, uint32_t connectionMode)
{
    if (!link)
        return nullptr;
    // A played recording shows its screen as a remote-control session does.
    if (connectionMode == rdshared::CConnectParam::ModeRemoteControl ||
        connectionMode == rdshared::CConnectParam::ModeSessionPlayer)
        return CreateClientTabRemoteControl(newWindow, link);
    if (connectionMode == rdshared::CConnectParam::ModeMeeting)
        return CreateClientTabMeeting(newWindow, link);
    return nullptr;
}

std::shared_ptr<ClientTabBase> CClient::CreateClientTabRemoteControl(
    bool newWindow, const std::shared_ptr<ClientTabRemoteDesktopLink>& link)
{
    if (!link)
        return nullptr;
    std::shared_ptr<ClientWindowBase> window;
    if (link->IsContentWithheld()) {
        const auto remoteSupportTab = FindRemoteSupportTab();
        if (!remoteSupportTab) {
            RD_LOG_LIMITED(*m_logLimiter, L"CClient::CreateClientTabRemoteControl: rsTab is null", LogLevel::Error,
                           L"CClient::CreateClientTabRemoteControl: rsTab is null");
            return nullptr;
        }
        window = remoteSupportTab->GetWindow();
    } else {
        window = GetClientWindow(newWindow);
    }
    if (!window) {
        // Each screen stream the partner registers makes a tab: the line is limited.
        RD_LOG_LIMITED(*m_logLimiter, L"CClient::CreateClientTabRemoteControl: clientWin is null", LogLevel::Error,
                       L"CClient::CreateClientTabRemoteControl: clientWin is null");
        return nullptr;
    }
    std::shared_ptr<ClientTabBase> tab;
    window->CreateRemoteControlTab(weak_from_this(), link, tab, !link->IsContentWithheld());
    AddClientTab(tab);
    return tab;
}

std::shared_ptr<ClientTabBase> CClient::CreateClientTabMeeting(bool newWindow,
                                                               const std::shared_ptr<ClientTabRemoteDesktopLink>& link)
{
    const auto window = GetClientWindow(newWindow);
    if (!window)
        return nullptr;
    std::shared_ptr<ClientTabBase> tab;
    window->CreateMeetingTab(weak_from_this(), link, tab);
    AddClientTab(tab);
    return tab;
}

std::shared_ptr<ClientTabBase> CClient::CreateClientTabVideoCall()
{
    for (const auto& weak : GetClientTabs())
        if (const auto tab = weak.lock(); tab && tab->GetTabType() == ClientWindowBase::kTabVideoCall)
            return tab;
    const auto window = GetClientWindow(false);
    if (!window)
        return nullptr;
    std::shared_ptr<ClientTabBase> tab;
    window->CreateVideoCallTab(weak_from_this(), tab);
    AddClientTab(tab);
    return tab;
}

std::shared_ptr<ClientWindowBase> CClient::GetClientWindow(bool newWindow)
{
    const auto& params = GetConnectParam();
    const int32_t windowMode =
        params && params->ConnectionSettings ? params->ConnectionSettings->GetWindowMode() : 0;
    auto window = ClientWindowBase::FindWindowForNewTab();
    if (!window || newWindow)
        window = ClientWindowBase::Create();
    if (windowMode == 0 || windowMode == 2)
        if (const auto settings = rdshared::UserSettingsInstance.Get())
            settings->SetProperty(rdshared::UserSettingsKeys::ClientWindow_Mode, windowMode, false,
                                  rdhelper::ChangedByLogic);
    return window;
}

std::shared_ptr<ClientTabBase> CClient::FindRemoteSupportTab() const
{
    for (const auto& weak : GetClientTabs()) {
        const auto tab = weak.lock();
        if (!tab)
            continue;
        const auto client = tab->GetClient();
        if (client && client->GetSessionID() == GetSessionID() &&
            tab->GetTabType() == ClientWindowBase::kTabRemoteControlNoLink)
            return tab;
    }
    return nullptr;
}

void CClient::AddClientTab(const std::shared_ptr<ClientTabBase>& tab)
{
    if (!tab)
        return;
    std::unique_lock lock(m_clientTabsMutex);
    // Tabs that went without being removed leave no entries behind.
    std::erase_if(m_clientTabs, [](const auto& weak) { return weak.expired(); });
    m_clientTabs.push_back(tab);
}

void CClient::RemoveClientTab(const std::shared_ptr<ClientTabBase>& tab)
{
    std::unique_lock lock(m_clientTabsMutex);
    std::erase_if(m_clientTabs, [](const auto& weak) { return weak.expired(); });
    for (auto it = m_clientTabs.begin(); it != m_clientTabs.end(); ++it) {
        const auto entry = it->lock();
        if (entry && entry == tab) {
            m_clientTabs.erase(it);
            return;
        }
    }
}

CClient::ClientTabList CClient::GetClientTabs() const
{
    std::shared_lock lock(m_clientTabsMutex);
    return m_clientTabs;
}

bool CClient::RemoveRemoteDesktopLink(const std::shared_ptr<ClientTabRemoteDesktopLink>& link)
{
    std::unique_lock lock(m_remoteDesktopsMutex);
    return m_remoteDesktopLinks.erase(link) != 0;
}

std::wstring CClient::getRemote_NameForMonitor(int index) const
{
    try {
        return boost::str(boost::wformat(GetLocalizedWString(L"IDS_SHOW_MONITOR_I")) % (index + 1));
    } catch (const boost::io::format_error& error) {
        RD_LOG(LogLevel::Error,
               boost::wformat(L"CClient::getRemote_NameForMonitor :Bad format in monitorFormat string: %1%") %
                   error.what());
        return {};
    }
}

bool CClient::IsRemoteInputGranted() const
{
    // Meetings ask the participant manager for the control right; it comes with the meeting work.
    return GetFeatureGrant(5);
}

boost::signals2::connection CClient::ConnectAccessControlChanged(const AccessControlSignal::slot_type& slot)
{
    return m_accessControlChanged.connect(slot);
}

boost::signals2::connection CClient::ConnectRemoteOperatingSystemChanged(
    const rdshared::InfoCommandHandlerBase::IntSlot& slot)
{
    const auto& information = GetPartnerInformation();
    return information ? information->ConnectPlatformChanged(slot) : boost::signals2::connection();
}

boost::signals2::connection CClient::ConnectRemoteUserLoggedInChanged(
    const rdshared::InfoCommandHandlerBase::StateSlot& slot)
{
    const auto& information = GetPartnerInformation();
    return information ? information->ConnectLogonStateChanged(slot) : boost::signals2::connection();
}

boost::signals2::connection CClient::ConnectRemoteSessionLockedChanged(
    const rdshared::InfoCommandHandlerBase::StateSlot& slot)
{
    const auto& information = GetPartnerInformation();
    return information ? information->ConnectLockStateChanged(slot) : boost::signals2::connection();
}

void CClient::SetSelectingSingleWindow() { m_selectingSingleWindow.Set(true); }

void CClient::SetSharedWhiteboard(std::shared_ptr<void> whiteboard)
{
    std::lock_guard lock(m_lock);
    m_sharedWhiteboard = std::move(whiteboard);
}

std::shared_ptr<void> CClient::GetSharedWhiteboard() const
{
    std::lock_guard lock(m_lock);
    return m_sharedWhiteboard;
}

void CClient::OnReconnecting(const rdhelper::ParticipantIdentifier& participant)
{
    SetReconnectState(true, participant);
    if (participant != rdhelper::ParticipantIdentifier() && participant != GetPartnerParticipant())
        return;
    const auto remoteDesktops = GetRemoteDesktops();
    if (remoteDesktops.empty())
        return;
    if (const auto panel = (*remoteDesktops.begin())->GetPanel())
        panel->ToggleMessage(IRemoteDesktopPanel::kNoticeReconnecting, true);
}

void CClient::OnReconnected()
{
    SetReconnectState(false, rdhelper::ParticipantIdentifier());
    for (const auto& remoteDesktop : GetRemoteDesktops())
        if (const auto panel = remoteDesktop->GetPanel())
            panel->ToggleMessage(IRemoteDesktopPanel::kNoticeReconnecting, false);
}

bool CClient::IsDataTransferRunning() const
{
    const auto manager = GetDataTransceiverManager();
    return manager && manager->HasAnyActiveTransfers(0);
}

void CClient::SetParticipantManagerEvents()
{
    CServerClientBaseGUI::ConnectParticipantManager();
    const auto manager = GetParticipantManager();
    if (!manager) {
        RD_LOG(LogLevel::Error, L"CClient::SetParticipantManagerEvents: ParticipantManager is null");
        return;
    }
    const std::weak_ptr<CClient> weak = weak_from_this();
    std::vector<boost::signals2::scoped_connection> connections;
    connections.emplace_back(manager->ConnectStreamRegistered([weak](const rdhelper::DataStream& stream) {
        if (const auto self = weak.lock())
            self->OnStreamRegistrationChanged(stream, true);
    }));
    connections.emplace_back(manager->ConnectStreamClosed([weak](const rdhelper::DataStream& stream) {
        if (const auto self = weak.lock())
            self->OnStreamRegistrationChanged(stream, false);
    }));
    connections.emplace_back(manager->ConnectPresenterChanged([weak](const rdhelper::ParticipantIdentifier& id) {
        if (const auto self = weak.lock())
            self->OnPresenterChanged(id);
    }));
    std::lock_guard lock(m_lock);
    for (auto& connection : connections)
        m_streamConnections.emplace_back(std::move(connection));
}

} // namespace rdgui
