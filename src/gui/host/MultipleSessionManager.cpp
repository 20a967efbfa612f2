#include "gui/host/MultipleSessionManager.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IControl.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CPseudoSocket.h"
#include "screen/CSessionRecorder.h"
#include "session/EventType.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "session/RCAccessControlSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <optional>
#include <utility>

namespace rdgui {

namespace multiplesessionmanager {

using rdhelper::BCommand;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;

std::mutex g_managerLock;
// Never destroyed: posted steps and sessions still held at exit may reach it.
std::shared_ptr<MultipleSessionManager>& g_manager = *new std::shared_ptr<MultipleSessionManager>;

// Event values are stored signed or unsigned, as their raisers chose.
std::optional<uint32_t> EventValue(const rdshared::CEventProperties& properties, int32_t key)
{
    const auto value = properties.GetValue(key);
    if (!value)
        return std::nullopt;
    if (value->GetKind() == rdshared::IEventValue::UInt)
        return properties.GetUInt(key);
    return static_cast<uint32_t>(properties.GetInt(key));
}

uint32_t ChannelsOf(const CServerClientBaseGUI& session)
{
    const auto& params = session.GetConnectParam();
    return params && params->ParticipantSynchronisation ? session.GetEnabledMultiMediaChannels()
                                                        : session.GetActiveMultiMediaChannels();
}

std::vector<std::shared_ptr<CClient>> Clients()
{
    const auto clients = SessionManagerClient::getInstance();
    return clients ? clients->GetClients() : std::vector<std::shared_ptr<CClient>>{};
}

std::vector<std::shared_ptr<CServerThreadInfo>> Servers()
{
    const auto servers = SessionManagerServer::FindInstance();
    return servers ? servers->GetSessions() : std::vector<std::shared_ptr<CServerThreadInfo>>{};
}

} // namespace multiplesessionmanager

using namespace multiplesessionmanager;

std::shared_ptr<MultipleSessionManager> MultipleSessionManager::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"MultipleSessionManager::getInstance");
    std::lock_guard lock(g_managerLock);
    // Only the start-up asks for it; what runs at the shut-down looks it up (FindInstance), so a
    // released manager is not made again on the way out.
    if (!g_manager)
        g_manager = Create(InterProcessGUIInstance.Get());
    return g_manager;
}

std::shared_ptr<MultipleSessionManager> MultipleSessionManager::FindInstance()
{
    std::lock_guard lock(g_managerLock);
    return g_manager;
}

std::shared_ptr<MultipleSessionManager>
MultipleSessionManager::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    const std::shared_ptr<MultipleSessionManager> manager(new MultipleSessionManager,
                                                          rdinterprocessbase::IpcHandlerDeleter{});
    // The main window is de-miniaturised on the main thread, when there is one.
    manager->m_restorer = [] {
        CMainThreadCall::RunOrPost([] {
            if (const auto window = MainWindowInstance.Get())
                window->Deminiaturize();
        });
    };
    if (link)
        RegisterForCommands(manager, link);
    rdshared::CEventHub::GetInstance()->RegisterEvent(rdshared::EVENT_RD_SESSION_END, manager);
    return manager;
}

MultipleSessionManager::~MultipleSessionManager() = default;

void MultipleSessionManager::Release()
{
    rdshared::CEventHub::GetInstance()->TryUnregisterEvent(rdshared::EVENT_RD_SESSION_END, this);
    std::shared_ptr<MultipleSessionManager> released;
    std::lock_guard lock(g_managerLock);
    if (g_manager.get() == this)
        released.swap(g_manager);
}

void MultipleSessionManager::SetMainWindowRestorer(MainWindowRestorer restorer)
{
    std::lock_guard lock(m_restorerLock);
    m_restorer = std::move(restorer);
}

std::shared_ptr<rdshared::CServerClientBase> MultipleSessionManager::FindServerClientBase(uint32_t sessionId)
{
    if (const auto clients = SessionManagerClient::getInstance())
        if (auto client = clients->GetClientBySessionID(sessionId))
            return client;
    if (const auto servers = SessionManagerServer::FindInstance())
        return servers->FindServerThreadInfo(sessionId);
    return {};
}

std::shared_ptr<rdshared::CParticipantManager> MultipleSessionManager::GetParticipantManager(uint32_t sessionId)
{
    const auto session = FindServerClientBase(sessionId);
    return session ? session->GetParticipantManager() : nullptr;
}

std::shared_ptr<rdshared::CPseudoSocket> MultipleSessionManager::GetSocket(uint32_t sessionId)
{
    const auto session = FindServerClientBase(sessionId);
    return session ? session->GetSocket() : nullptr;
}

std::shared_ptr<rdshared::CPseudoSocket>
MultipleSessionManager::FindSocketByParticipant(const rdhelper::ParticipantIdentifier& participant)
{
    if (const auto servers = SessionManagerServer::FindInstance())
        if (auto socket = servers->GetSocketOfParticipant(participant))
            return socket;
    if (const auto clients = SessionManagerClient::getInstance())
        return clients->GetSocketOfParticipant(participant);
    return {};
}

std::vector<std::shared_ptr<CServerClientBaseGUI>> MultipleSessionManager::GetSessions(uint32_t channelMask,
                                                                                      bool onlyMatching)
{
    std::vector<std::shared_ptr<CServerClientBaseGUI>> list;
    const auto take = [&](const std::shared_ptr<CServerClientBaseGUI>& session) {
        if (session && (!onlyMatching || (session->GetActiveMultiMediaChannels() & channelMask) != 0))
            list.push_back(session);
    };
    for (const auto& server : Servers())
        take(server);
    for (const auto& client : Clients())
        take(client);
    return list;
}

void MultipleSessionManager::AbortFileTransfers()
{
    if (const auto servers = SessionManagerServer::FindInstance())
        servers->AbortFileTransfers();
    // The controlling side aborts nothing through this call.
}

bool MultipleSessionManager::SendCommandToAllSessions(BCommand& command)
{
    if (const std::shared_ptr<SessionManagerClient> clients = SessionManagerClient::getInstance())
        clients->SendToAllClients(command);
    if (const std::shared_ptr<SessionManagerServer> servers = SessionManagerServer::FindInstance()) {
        BCommand copy = command;
        servers->SendCommandToAll(copy);
    }
    return true;
}

void MultipleSessionManager::SendMediaCommand(BCommand& command, uint32_t channelMask, uint32_t partnerId)
{
    if (const auto servers = SessionManagerServer::FindInstance())
        servers->SendMediaCommand(command, channelMask, partnerId);
    const uint32_t sendClass = channelMask == 1 ? kSendClassVoice : kSendClassMedia;
    for (const auto& client : Clients()) {
        if (!client || (ChannelsOf(*client) & channelMask) == 0)
            continue;
        const auto& params = client->GetConnectParam();
        if (partnerId != 0 && (!params || params->PartnerID != partnerId))
            continue;
        if (const auto& socket = client->GetSocket()) {
            BCommand copy = command;
            socket->Send(copy, sendClass, rdshared::CPseudoSocket::DestinationService, {}, 0);
        }
    }
}

bool MultipleSessionManager::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command || command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl ||
        command->GetType() != kTypeDirectionChange)
        return false;
    SessionDirectionChange(command);
    return true;
}

void MultipleSessionManager::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassSessionControl][kPriority].insert(kTypeDirectionChange);
}

void MultipleSessionManager::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (type != rdshared::EVENT_RD_SESSION_END || !properties)
        return;
    const auto clients = SessionManagerClient::getInstance();
    const auto servers = SessionManagerServer::FindInstance();
    if ((clients && !clients->GetClients().empty()) || (servers && servers->HasSessions()))
        return;
    const auto side = EventValue(*properties, rdshared::EventParam::EndCode);
    if (!side || (*side != kEndedIncoming && *side != kEndedControlling))
        return;
    MainWindowRestorer restorer;
    {
        std::lock_guard lock(m_restorerLock);
        restorer = m_restorer;
    }
    if (restorer)
        restorer();
}

void MultipleSessionManager::SessionDirectionChange(const std::shared_ptr<BCommand>& command)
{
    const uint32_t sessionId = command->GetParamU32(kParamSessionId).value;
    if (sessionId == 0)
        return;
    const uint32_t process = command->GetParamU32(kParamConnectedProcess).value;
    // The posted step holds the manager; one that its owner let go meanwhile changes nothing.
    const std::shared_ptr<MultipleSessionManager> self = weak_from_this().lock();
    if (!self) {
        RD_LOG(Error, L"CServerGUI::SessionDirectionChange(): the session manager is gone");
        return;
    }
    if (process == kBecomeControlling) {
        CMainThreadCall::RunOrPost([self, command, sessionId] { self->ChangeServerToClient(command, sessionId); });
        return;
    }
    if (process != kBecomeIncoming) {
        RD_LOG(Error, boost::wformat(L"CServerGUI::SessionDirectionChange() invalid param "
                                     L"Session_DirectionChange_ConnectedProcess=%1%") %
                          process);
        return;
    }
    const auto clients = SessionManagerClient::getInstance();
    const std::shared_ptr<CClient> client = clients ? clients->GetClientBySessionID(sessionId) : nullptr;
    if (!client) {
        RD_LOG(Error, L"CServerGUI::SessionDirectionChange(): Client not found!");
        return;
    }
    const auto servers = SessionManagerServer::getInstance();
    if (!servers)
        return;
    std::shared_ptr<CServerThreadInfo> server;
    {
        // The client leaves the table only on the main thread: a repeat arriving before that
        // finds it still there and must not make a second incoming session on its socket.
        std::lock_guard<std::mutex> lock(m_turnLock);
        const std::shared_ptr<CServerThreadInfo> existing = servers->FindServerThreadInfo(sessionId);
        if (existing && existing->GetSocket() == client->GetSocket()) {
            RD_LOG(Warning, L"DC: CServerGUI::SessionDirectionChange(): Client is already changing to server, "
                            L"repeat dropped");
            return;
        }
        RD_LOG(Info, L"DC: CServerGUI::SessionDirectionChange(): found Client changing to server");
        const auto& params = client->GetConnectParam();
        if (params)
            params->DirectionState = rdshared::CConnectParam::DirectionChanged;
        server = CServerThreadInfo::Create(params, client->GetSocket());
        servers->AddSession(sessionId, server);
    }
    CMainThreadCall::RunOrPost([self, client, server] { self->ChangeClientToServer(client, server); });
}

void MultipleSessionManager::ChangeClientToServer(const std::shared_ptr<CClient>& client,
                                                  const std::shared_ptr<CServerThreadInfo>& server)
{
    IControl::WidgetViewList shown;
    if (const auto control = client->GetControl().lock())
        shown = control->GetWidgets();
    client->StopRemoteAudio();
    server->ConnectParticipantManager();
    const auto& params = client->GetConnectParam();
    if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl) {
        if (const auto widgets = CWidgetManager::GetInstance())
            server->RestoreClientWidgets(widgets->GetSessionWidgets(client, CWidgetManager::kAllTypes));
        client->StopForDirectionChange();
        if (const auto clients = SessionManagerClient::getInstance())
            clients->RemoveClient(client);
    }
    if (const auto& socket = server->GetSocket())
        socket->SetEnabled(true);
    if (const auto hostControl = CServerControl::GetInstanceIfCreated())
        hostControl->SetWidgetOrder(shown);
    server->AutoStartRemoteAudio();
    if (const auto recorder = server->GetSessionRecorder())
        recorder->AutoStart();
    // A meeting that this side's session turned for, taking the presentation over, has made this
    // side its presenter: the presentation runs, which moves the session and its widgets from the
    // viewing window into the host panel. A session that took no switch stays as it is.
    if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting && client->IsDirectionChanged()) {
        SetPresentationRunning(true);
        // A viewing window that ended with its session took its widgets along: the session, whose
        // participants are known already, is ready and gets its own.
        const auto widgets = CWidgetManager::GetInstance();
        if (widgets && widgets->GetSessionWidgets(server, CWidgetManager::kAllTypes).empty()) {
            RD_LOG(Info, L"DC: the new presenter's session takes default widgets");
            server->CreateDefaultWidgets();
        }
    }
}

void MultipleSessionManager::SetPresentationRunning(bool running)
{
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        settings->SetValue(rdshared::UserSettingsKeys::PresentationRunning, running, false, rdhelper::ChangedByLogic);
}

void MultipleSessionManager::ChangeServerToClient(const std::shared_ptr<BCommand>& command, uint32_t sessionId)
{
    const auto servers = SessionManagerServer::FindInstance();
    const std::shared_ptr<CServerThreadInfo> server = servers ? servers->FindServerThreadInfo(sessionId) : nullptr;
    if (!server) {
        RD_LOG(Error, L"CServerGUI::SessionDirectionChange(): ServerThreadInfo not found!");
        return;
    }
    RD_LOG(Info, L"DC: CServerGUI::SessionDirectionChange(): found ServerThreadInfo changing to client");
    const std::shared_ptr<rdshared::CConnectParam> params = server->GetConnectParam();
    if (params) {
        params->DirectionState = rdshared::CConnectParam::DirectionChanged;
        params->AccessControl = rdshared::RCAccessControlSettings::Load(rdshared::RCAccessControlSettings::Client);
        // The controlling session knows it turned: its partner, whose version the incoming login
        // never told this process, switched sides already and may be asked to switch back.
        params->OriginMarker = CClient::kOriginDirectionChange;
    }
    IControl::WidgetViewList shown;
    if (const auto hostControl = CServerControl::GetInstanceIfCreated())
        shown = hostControl->GetWidgets();
    server->SetAllParticipantsTransferRight(false);
    server->SetStoppedOnDirectionChange(true);
    server->StopRemoteAudio();
    server->StopRecorder();

    const auto clients = SessionManagerClient::getInstance();
    const std::shared_ptr<CClient> client = clients ? clients->CreateClient(server->GetSocket(), params, true) : nullptr;
    // With no other incoming session, every widget of this one goes over to the new client.
    if (client && servers->GetSessions().size() == 1)
        if (const auto widgets = CWidgetManager::GetInstance())
            client->RestoreServerWidgets(widgets->GetSessionWidgets(server, CWidgetManager::kAllTypes));
    if (const auto flag = command->GetParamBool(kParamHistoryFlag); flag.length != 0 && params)
        if (const auto history = CConnectionHistoryManager::GetInstance())
            history->OnDirectionChange(params->PartnerID, flag.value);
    if (client)
        client->AutoStartRemoteAudio();
    servers->SessionTerminatedOnDirectionOrPresenterChange(sessionId);
    if (const auto control = client ? client->GetControl().lock() : nullptr) {
        if (control->IsMinimized() || control->IsHidden())
            control->ShowControl();
        control->SetWidgetOrder(shown);
    }
    if (const auto serverGui = ServerGUIInstance.Get())
        serverGui->SetDisplayStateFlag(true);
    // This side no longer presents the meeting.
    if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting)
        SetPresentationRunning(false);
}

} // namespace rdgui
