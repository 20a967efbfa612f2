#include "gui/host/ServerGUIInterface.h"

#include "data/DataTransceiverManagerGUI.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/FileTransferServerLog.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/host/WindowsSessionStateManager.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"

namespace rdgui {

ServerGUIInterface& ServerGUIInterface::sharedInstance()
{
    static ServerGUIInterface* const instance = new ServerGUIInterface;
    return *instance;
}

void ServerGUIInterface::SetMeetingClient(std::shared_ptr<MeetingClient> client)
{
    std::lock_guard lock(m_lock);
    m_meetingClient = std::move(client);
}

std::shared_ptr<MeetingClient> ServerGUIInterface::GetMeetingClient() const
{
    std::lock_guard lock(m_lock);
    return m_meetingClient;
}

bool ServerGUIInterface::IsMeetingStarted() const
{
    const auto client = GetMeetingClient();
    return client && client->isMeetingStarted();
}

bool ServerGUIInterface::ServesMeeting()
{
    const auto control = CServerControl::GetInstanceIfCreated();
    return control && control->GetConnectionMode() == int(rdshared::CConnectParam::ModeMeeting);
}

void ServerGUIInterface::blockRondelmarkWindowForRemoteInput(int32_t windowNumber)
{
    const int64_t window = CServerGUI::WindowIdentifier(windowNumber);
    if (const auto server = ServerGUIInstance.Get()) {
        server->BlockWindowForRemoteInput(window);
        return;
    }
    // A window shown this early (a message box of the start) may still be open when a partner
    // comes: it is not shown again, so it is kept now or never.
    std::lock_guard lock(m_lock);
    if (m_keptEarly.size() < kMaxWindowsKeptEarly)
        m_keptEarly.insert(window);
}

void ServerGUIInterface::unblockRondelmarkWindowForRemoteInput(int32_t windowNumber)
{
    const int64_t window = CServerGUI::WindowIdentifier(windowNumber);
    {
        std::lock_guard lock(m_lock);
        m_keptEarly.erase(window);
    }
    if (const auto server = ServerGUIInstance.Get())
        server->UnblockWindowForRemoteInput(window);
}

void ServerGUIInterface::HandOverKeptWindows(CServerGUI& server)
{
    std::set<int64_t> windows;
    {
        std::lock_guard lock(m_lock);
        windows.swap(m_keptEarly);
    }
    for (const int64_t window : windows)
        server.BlockWindowForRemoteInput(window);
}

void ServerGUIInterface::addWindowToMeetingBlacklist(int32_t windowNumber)
{
    const auto server = ServerGUIInstance.Get();
    if (server && ServesMeeting())
        server->AddWindowToMeetingBlacklist(CServerGUI::WindowIdentifier(windowNumber));
}

void ServerGUIInterface::removeWindowFromMeetingBlacklist(int32_t windowNumber)
{
    const auto server = ServerGUIInstance.Get();
    if (server && ServesMeeting())
        server->RemoveWindowFromMeetingBlacklist(CServerGUI::WindowIdentifier(windowNumber));
}

void ServerGUIInterface::enforcePasswordSecurity(int32_t level)
{
    if (const auto server = ServerGUIInstance.Get())
        server->SetPasswordStrength(level);
}

void ServerGUIInterface::generateNewSessionPassword(bool force)
{
    if (const auto server = ServerGUIInstance.Get())
        server->UpdateSessionPassword(force);
}

void ServerGUIInterface::removeAllServerThreads()
{
    if (const auto manager = SessionManagerServer::FindInstance())
        manager->CloseAllServerThreads(false);
}

void ServerGUIInterface::shutdownServerGUI()
{
    if (const auto server = ServerGUIInstance.Get())
        server->Shutdown();
}

void ServerGUIInterface::screenLocked()
{
    if (const auto state = rdshared::WindowsSessionStateManager::getInstance())
        state->setLocalWindowsSessionInfo(rdshared::WindowsSessionStateManager::EventLock);
}

void ServerGUIInterface::screenUnlocked()
{
    if (const auto state = rdshared::WindowsSessionStateManager::getInstance())
        state->setLocalWindowsSessionInfo(rdshared::WindowsSessionStateManager::EventUnlock);
}

bool ServerGUIInterface::anyOutgoingConnections()
{
    const auto manager = SessionManagerClient::getInstance();
    return manager && manager->AnyOutgoingConnections();
}

bool ServerGUIInterface::isFileTransferRunning()
{
    if (const auto clients = SessionManagerClient::getInstance())
        for (const auto& client : clients->GetClients())
            if (client && client->IsDataTransferRunning())
                return true;
    if (const auto servers = SessionManagerServer::FindInstance())
        for (const auto& session : servers->GetSessions())
            if (const auto manager = session ? session->GetDataTransceiverManager() : nullptr)
                if (manager->HasAnyActiveTransfers(0))
                    return true;
    return false;
}

void ServerGUIInterface::stopFileTransfer()
{
    FileTransferServerLog::DenyOpenQuestions();
    if (const auto servers = SessionManagerServer::FindInstance())
        for (const auto& session : servers->GetSessions())
            if (const auto manager = session ? session->GetDataTransceiverManager() : nullptr)
                manager->ResetTransfers();
    if (const auto sessions = MultipleSessionManager::FindInstance())
        sessions->AbortFileTransfers();
}

} // namespace rdgui
