#include "gui/client/SessionManagerClient.h"

#include "gui/support/SessionEvents.h"
#include "gui/remote/CWidgetManager.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/PlatformWrappers.h"
#include "core/TextConversion.h"
#include "gui/client/CClient.h"
#include "gui/client/CLoginClient.h"
#include "gui/client/OutgoingConnection.h"
#include "gui/client/LoginStatusWords.h"
#include "gui/client/SendFileSessions.h"
#include "gui/host/GuiSessionCommandHandlers.h"
#include "gui/ads/CAdHandler.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcClientCommandHandler.h"
#include "gui/shell/IpcSessionEndMessageHandler.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/HelperFuncs.h"
#include "session/CGUIStateBeacon.h"
#include "session/CGUIStateBeaconCommon.h"
#include "login/CLogin.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "login/LoginRegistry.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "session/ClientTextHelpers.h"
#include "gui/client/ShowConnectionStatus.h"
#include "gui/client/SessionPartnerName.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;

namespace {

std::mutex& SessionManagerClientLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<SessionManagerClient>& SessionManagerClientInstance()
{
    static std::shared_ptr<SessionManagerClient> instance;
    return instance;
}

// The hub's events this manager is subscribed to; 1041 causes nothing.
constexpr rdshared::eEventType kEvents[] = {rdshared::EVENT_SESSION_TERMINATE, rdshared::EVENT_RD_SESSION_END,
                                            rdshared::EVENT_STATEFUL_SESSION_STATE_CHANGED};

// The end reason of the sending side of remote support's session end.
constexpr uint32_t kSideSendFile = 3;

void SendConnectionFailed() { rdshared::ShowConnectionStatus(L"IDS_STATUS_CONNECTIONFAILED", L"", L"", 2); }

} // namespace

// One login started here, with what it needs until it ends: the login itself, or the connection
// that tells the person at the terminal of it.
struct SessionManagerClient::Login {
    bool Running() const;
    void Stop() const;

    std::shared_ptr<CLoginClient> client;
    boost::signals2::scoped_connection connectStarted;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<OutgoingConnection> outgoing;
    std::wstring partner;
    uint32_t mode = 0;
};

SessionManagerClient::SessionManagerClient()
    : m_sendFileSessions(std::make_unique<SendFileSessions>()),
      m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"SessionManagerClient"); }))
{
}

std::shared_ptr<SessionManagerClient> SessionManagerClient::Create()
{
    return rdinterprocessbase::MakeIpcCommandHandler<SessionManagerClient>();
}

SessionManagerClient::~SessionManagerClient()
{
    StopLogins();
    StopAll();
}

std::shared_ptr<SessionManagerClient> SessionManagerClient::getInstance()
{
    const std::lock_guard<std::mutex> guard(SessionManagerClientLock());
    return SessionManagerClientInstance();
}

void SessionManagerClient::SetInstance(std::shared_ptr<SessionManagerClient> manager)
{
    if (manager) {
        // Without a link there is nothing to register with (tests install managers of their own).
        if (const auto link = InterProcessGUIInstance.Get())
            AttachCommandHandler(manager, link);
        const auto hub = rdshared::CEventHub::GetInstance();
        for (const auto type : kEvents)
            hub->RegisterEvent(type, manager);
    }
    std::shared_ptr<SessionManagerClient> previous;
    {
        const std::lock_guard<std::mutex> guard(SessionManagerClientLock());
        previous = std::exchange(SessionManagerClientInstance(), std::move(manager));
    }
    // The old manager goes outside the lock: its destructor may ask for the instance.
    if (previous && previous != getInstance())
        rdshared::CEventHub::GetInstance()->UnregisterAllEvents(previous.get());
}

void SessionManagerClient::Shutdown()
{
    const auto manager = getInstance();
    if (manager) {
        manager->StopLogins();
        manager->StopAll();
    }
    SetInstance({});
}

void SessionManagerClient::AbortConnections()
{
    if (const auto registry = rdshared::LoginRegistry::GetInstance())
        registry->AbortAll();
    if (const auto manager = getInstance())
        manager->StopLogins();
}

void SessionManagerClient::AttachCommandHandler(const std::shared_ptr<SessionManagerClient>& manager,
                                                const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    if (!manager)
        return;
    const std::lock_guard<std::mutex> guard(manager->m_handlerLock);
    if (!manager->m_commandHandler)
        manager->m_commandHandler =
            IpcClientCommandHandler::Create(std::weak_ptr<rdshared::ISessionManager>(manager), link,
                                            [](uint32_t value) { CMessageLayer::RequestSessionMessages(int32_t(value)); });
    if (!manager->m_sessionEndHandler && link)
        manager->m_sessionEndHandler = IpcSessionEndMessageHandler::Create(link);
    // A meeting this side joined learns its participants and streams from these commands: without
    // them its registry never synchronises, and the session thread waits while its commands pile up.
    // Meetings and the sessions that run on registered streams: the other sessions this side
    // controls take their class-6 commands as before.
    if (!manager->m_meetingDispatcher && link) {
        manager->m_meetingFinder = std::make_shared<MeetingFinder>(manager);
        manager->m_meetingDispatcher = ServerClientBaseCommandDispatcher::Create(
            manager->m_meetingFinder, ServerClientBaseGuiCommandHandler::kValueControlling, link);
    }
    if (!manager->m_registered && link) {
        manager->m_registered = true;
        RegisterForCommands(std::weak_ptr<rdinterprocessbase::IIpcCommandHandler>(manager), link);
    }
}

bool SessionManagerClient::HasCommandHandler()
{
    const std::lock_guard<std::mutex> guard(m_handlerLock);
    return m_commandHandler != nullptr;
}

bool SessionManagerClient::IsScreenSessionMode(uint32_t connectionMode)
{
    return connectionMode == rdshared::CConnectParam::ModeRemoteControl ||
           connectionMode == rdshared::CConnectParam::ModeMeeting ||
           connectionMode == rdshared::CConnectParam::ModeRemoteSupport;
}

bool SessionManagerClient::StartConnection(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                           const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon,
                                           OnConnected onConnected, LoginOptions options)
{
    if (!connectParam)
        return false;
    // The partner text may come from a connection file or a link: cleaned before the log holds it.
    RD_LOG(LogLevel::Info, boost::wformat(L"Trying connection to %1%, mode = %2%") %
                               rdclientbase::HelperFuncs::LogField(connectParam->PartnerText,
                                                                   rdshared::CConnectParam::kMaxLogFieldLength) %
                               connectParam->GetConnectionMode());
    if (connectParam->GetConnectionMode() == rdshared::CConnectParam::ModeSessionPlayer)
        return false;
    if (!connectParam->Outgoing.ConnectionFileText.empty())
        RD_LOG(LogLevel::Info, L"Initiating connection via .rdc file");
    rdclientbase::NormalizePartnerId(connectParam->PartnerText);
    return StartLogin(connectParam, beacon, std::move(onConnected), std::move(options));
}

bool SessionManagerClient::StartLogin(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                      const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon,
                                      OnConnected onConnected, LoginOptions options)
{
    const auto login = std::make_shared<Login>();
    bool started = false;
    if (connectParam) {
        login->partner = connectParam->PartnerText;
        login->mode = connectParam->GetConnectionMode();
        started = options.Told()
                      ? StartToldLogin(*login, connectParam, std::move(onConnected), std::move(options))
                      : StartOwnLogin(*login, connectParam, beacon, std::move(onConnected), std::move(options));
    }
    if (!started) {
        if (beacon)
            beacon->SetState(false);
        SendConnectionFailed();
        return false;
    }
    {
        std::lock_guard lock(m_loginsLock);
        // Logins that ended are let go as new ones start.
        std::erase_if(m_logins, [](const std::shared_ptr<Login>& old) { return !old->Running(); });
        m_logins.push_back(login);
    }
    if (const auto ads = CAdHandler::GetInstance()) {
        ads->SetExtraInfo(1, 1);
        ads->SetExtraInfo(5, 0);
    }
    return true;
}

bool SessionManagerClient::StartOwnLogin(Login& login, const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                         const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon,
                                         OnConnected onConnected, LoginOptions options)
{
    login.client = CLoginClient::Create(weak_from_this(), connectParam, options.password, std::move(options.askAgain));
    // The login holds its own copy now.
    std::fill(options.password.begin(), options.password.end(), L'\0');
    // Each login's connect start reaches its own caller: the connection is the login's.
    login.connectStarted = login.client->ConnectConnectStarted(
        [weak = weak_from_this(), onConnected = std::move(onConnected)](
            const std::shared_ptr<rdshared::CConnectParam>& params) {
            if (const auto manager = weak.lock())
                manager->OnConnectStarted(params, onConnected);
        });
    login.client->SetFinished([ended = login.ended, report = std::move(options.report),
                               refused = std::move(options.refused),
                               partner = rdhelper::WStringToUtf8(login.partner)](const CLoginClient& client) {
        ended->store(true);
        // The end of the session that a refusal brings stops the login as well.
        if (refused && !client.Succeeded() && client.RefusedByPartner())
            refused();
        // A login that was stopped ends without a word.
        if (!report || client.IsStopped())
            return;
        if (client.Succeeded())
            report("logged in to " + partner);
        else
            report("login to " + partner + " failed: " + LoginStatusWords(client.GetLastStatus()));
    });
    // Listed before its thread runs, so that a login that ends at once is not listed after its end.
    const auto registry = rdshared::LoginRegistry::GetInstance();
    if (registry)
        registry->Add(login.client);
    if (login.client->Connect(beacon))
        return true;
    if (registry)
        registry->Remove(login.client);
    return false;
}

bool SessionManagerClient::StartToldLogin(Login& login, const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                          OnConnected onConnected, LoginOptions options)
{
    login.outgoing = std::make_shared<OutgoingConnection>(rdshared::InterProcessSharedInstance.Get(),
                                                          weak_from_this(), std::move(options.report));
    OutgoingConnection::Request request{login.partner, login.mode, std::move(options.password),
                                        std::move(options.passwordFile), std::move(options.askAgain),
                                        std::move(options.failed)};
    const uint32_t sessionId = login.outgoing->Start(std::move(request));
    if (sessionId == 0)
        return false;
    // This login's parameters are its own, made from the partner and the mode; the caller's take
    // its session ID.
    connectParam->SessionID = sessionId;
    OnConnectStarted(connectParam, onConnected);
    return true;
}

bool SessionManagerClient::Login::Running() const
{
    if (outgoing)
        return outgoing->Running();
    return client && !ended->load();
}

void SessionManagerClient::Login::Stop() const
{
    if (outgoing)
        outgoing->Stop();
    else if (client && !client->Succeeded())
        client->CloseAfterFailure();
    else if (client)
        client->Stop();
}

void SessionManagerClient::OnConnectStarted(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                            const OnConnected& onConnected)
{
    if (onConnected)
        onConnected(connectParam->SessionID);
    const uint32_t mode = connectParam->GetConnectionMode();
    RaiseSessionStartEvent(static_cast<int32_t>(connectParam->SessionID), static_cast<int32_t>(mode),
                           mode == rdshared::CConnectParam::ModeMeeting ? kSessionStartOutgoingMeeting
                                                                        : kSessionStartOtherOutgoing,
                           false);
}

std::shared_ptr<rdshared::CConnectParam> SessionManagerClient::MakeConnectParam(
    const std::shared_ptr<const rdguibackend::ClientConnector::ClientConnectionData>& record,
    std::shared_ptr<SessionManagerClient> manager)
{
    auto params = rdshared::CConnectParam::CreateForIncoming(manager ? std::move(manager) : getInstance(), true);
    params->PartnerText = std::to_wstring(record->partnerId);
    params->PartnerID = record->partnerId;
    params->SetConnectionMode(record->connectionMode);
    params->ConnectionStartType = record->startType;
    params->RouteInfo = record->routeInfo;
    // A record without its own settings keeps the parameters' fresh ones.
    if (record->connectionSettings)
        params->ConnectionSettings = record->connectionSettings;
    params->LoginSendValue1 = record->reportValue1;
    params->LoginSendValue2 = record->reportValue2;
    params->PartnerName = record->partnerName;
    params->GroupFlag = record->smartAccess;
    params->GroupID = static_cast<uint32_t>(record->smartAccessGroup);
    return params;
}

bool SessionManagerClient::Connect(const std::shared_ptr<const rdguibackend::ClientConnector::ClientConnectionData>& record)
{
    if (!record)
        return false;
    const auto params = MakeConnectParam(record, shared_from_this());
    const auto beacon = std::make_shared<rdshared::CGUIStateBeaconCommon>(
        rdclientbase::CGUIStateBeacon::kKindConnecting,
        rdclientbase::CGUIStateBeacon::GetSBPConnectingDetail(int32_t(params->GetConnectionMode())), true);
    LoginOptions options;
    options.password = record->password;
    return StartConnection(params, beacon, {}, std::move(options));
}

void SessionManagerClient::CreateSendFileServer(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                                const std::shared_ptr<rdshared::CConnectParam>& connectParam)
{
    m_sendFileSessions->CreateSendFileServer(socket, connectParam);
}

void SessionManagerClient::RemoveSendFileSession(uint32_t sessionId)
{
    m_sendFileSessions->RemoveSendFileSession(sessionId);
}

SessionManagerClient::Listed SessionManagerClient::ListClient(const std::shared_ptr<rdshared::CConnectParam>& params)
{
    Listed listed;
    std::shared_ptr<CClient> ended;
    {
        std::lock_guard lock(m_clientsLock);
        const auto found = std::find_if(m_clients.begin(), m_clients.end(), [&](const std::shared_ptr<CClient>& c) {
            return c->GetSessionId() == params->SessionID;
        });
        if (found != m_clients.end() && (*found)->IsRunning()) {
            listed.client = *found;
            listed.reused = true;
        } else if (found != m_clients.end()) {
            // A session whose run has ended never runs again with its old state: a fresh object
            // takes its place.
            ended = std::exchange(*found, CClient::Create(params));
            listed.client = *found;
        } else if (m_clients.size() < kMaxSessions) {
            listed.client = CClient::Create(params);
            m_clients.push_back(listed.client);
        }
        listed.count = m_clients.size();
    }
    if (ended)
        ended->Stop(false);
    return listed;
}

void SessionManagerClient::SetUpClient(const std::shared_ptr<CClient>& client,
                                       const std::shared_ptr<rdshared::CPseudoSocket>& socket, std::size_t listed,
                                       bool resumed)
{
    const auto& params = client->GetConnectParam();
    client->SetSessionManager(weak_from_this());
    client->Init();
    client->SetAccessControl(params->AccessControl);
    client->SetResumed(resumed);
    const uint32_t mode = params->GetConnectionMode();
    if (mode == rdshared::CConnectParam::ModeRemoteControl || mode == rdshared::CConnectParam::ModeMeeting ||
        mode == rdshared::CConnectParam::ModeRemoteSupport)
        client->EnsureRemoteDesktop(mode);
    socket->SendControl(kControlClientCount, uint8_t(listed));
    client->AttachSocket(socket, resumed);
    client->StartThread();
    client->InitAudio();
    if (!resumed)
        client->InitParticipantManager();
    client->ConnectParticipantManager();
}

std::shared_ptr<CClient> SessionManagerClient::CreateClient(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                                            const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                                            bool resumed)
{
    if (!socket || !connectParam)
        return {};
    const uint32_t mode = connectParam->GetConnectionMode();
    if (mode == rdshared::CConnectParam::ModeMeeting)
        connectParam->AccessControl = rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::Presentation);
    if (mode == rdshared::CConnectParam::ModeRemoteSupport) {
        if (connectParam->SendFileFlag)
            CreateSendFileServer(socket, connectParam);
        return {};
    }
    const Listed listed = ListClient(connectParam);
    const auto& client = listed.client;
    if (!client) {
        RD_LOG(LogLevel::Error, boost::wformat(L"SessionManagerClient: %1% sessions running, session %2% not made") %
                                    kMaxSessions % connectParam->SessionID);
        return {};
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"SessionManagerClient: session %1% started") % client->GetSessionId());
    if (listed.reused) {
        // The running session keeps its thread and state; the service hears the count again.
        socket->SendControl(kControlClientCount, uint8_t(listed.count));
    } else {
        SetUpClient(client, socket, listed.count, resumed);
    }
    if (const auto pending = TakePendingConferenceInfo(client->GetSessionId()))
        client->Received_ConferenceInfo(pending);
    return client;
}

std::shared_ptr<BCommand> SessionManagerClient::TakePendingConferenceInfo(uint32_t sessionId)
{
    std::lock_guard lock(m_pendingLock);
    const auto found = m_pendingConferenceInfo.find(sessionId);
    if (found == m_pendingConferenceInfo.end())
        return {};
    auto pending = std::move(found->second);
    m_pendingConferenceInfo.erase(found);
    return pending;
}

bool SessionManagerClient::CreateSession(std::shared_ptr<rdshared::CPseudoSocket> socket,
                                         std::shared_ptr<rdshared::CConnectParam> params)
{
    if (CreateClient(socket, params, false))
        return true;
    // A remote-support session is no client session: it is taken once its module session runs.
    return params && params->GetConnectionMode() == rdshared::CConnectParam::ModeRemoteSupport &&
           rdremotesupport::RemoteSupportSessionManager::getInstance()->FindSession(params->SessionID) != nullptr;
}

std::shared_ptr<CClient> SessionManagerClient::GetClientBySessionID(uint32_t sessionId)
{
    std::lock_guard lock(m_clientsLock);
    for (const auto& client : m_clients)
        if (client->GetSessionId() == sessionId)
            return client;
    return {};
}

std::shared_ptr<rdshared::CServerClientBase> SessionManagerClient::FindServerClientBase(uint32_t sessionId)
{
    return GetClientBySessionID(sessionId);
}

std::shared_ptr<rdshared::CServerClientBase> SessionManagerClient::MeetingFinder::FindServerClientBase(uint32_t sessionId)
{
    const auto manager = m_manager.lock();
    const auto client = manager ? manager->GetClientBySessionID(sessionId) : nullptr;
    const auto params = client ? client->GetConnectParam() : nullptr;
    const bool onStreams = params && (params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting ||
                                      params->PartnerUsesRegisteredStreams.load());
    return onStreams ? client : nullptr;
}

std::shared_ptr<CClient> SessionManagerClient::GetClientByDestination(const std::wstring& partnerText)
{
    std::lock_guard lock(m_clientsLock);
    for (const auto& client : m_clients)
        if (client->GetConnectParam() && client->GetConnectParam()->PartnerText == partnerText)
            return client;
    return {};
}

std::shared_ptr<CClient> SessionManagerClient::GetMeetingClient()
{
    std::lock_guard lock(m_clientsLock);
    for (const auto& client : m_clients)
        if (client->GetConnectParam() &&
            client->GetConnectParam()->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting)
            return client;
    return {};
}

std::shared_ptr<rdshared::CConnectParam> SessionManagerClient::GetMeetingConnectParam()
{
    const auto meeting = GetMeetingClient();
    return meeting ? meeting->GetConnectParam() : nullptr;
}

void SessionManagerClient::RemoveClient(const std::shared_ptr<CClient>& client)
{
    if (!client)
        return;
    const auto& params = client->GetConnectParam();
    const std::wstring name = params ? SessionPartnerName(*params, kPartnerNameOptions) : std::wstring();
    std::wstring duration;
    if (const auto& socket = client->GetSocket(); socket && !rdhelper::IsOrvatineModule())
        duration = rdclientbase::FormatElapsedTime(socket->GetStartTime());
    bool removed = false;
    {
        std::lock_guard lock(m_clientsLock);
        const auto before = m_clients.size();
        std::erase(m_clients, client);
        removed = m_clients.size() != before;
    }
    {
        std::lock_guard lock(m_pendingLock);
        m_pendingConferenceInfo.erase(client->GetSessionId());
    }
    // A session that Stop already let go, or a second end of it, is no second session end.
    if (!removed)
        return;
    // The session's widgets let it go; a widget without another session leaves its panel.
    if (const auto widgets = CWidgetManager::GetInstance())
        widgets->RemoveSessionFromWidgets(CWidgetManager::kAllTypes, client);
    const uint32_t mode = params ? params->GetConnectionMode() : 0;
    RD_LOG(LogLevel::Info, boost::wformat(L"SessionManagerClient: session %1% ended, mode %2%, side %3%") %
                               client->GetSessionId() % mode % kSessionEndOutgoingSide);
    RaiseSessionEndEvent(static_cast<int32_t>(client->GetSessionId()), static_cast<int32_t>(mode), kSessionEndKind,
                         kSessionEndOutgoingSide, name, duration);
}

void SessionManagerClient::AddFinishedSession(uint32_t sessionId)
{
    std::lock_guard lock(m_finishedLock);
    m_finishedSessions.insert(sessionId);
}

bool SessionManagerClient::IsFinishedSession(uint32_t sessionId)
{
    std::lock_guard lock(m_finishedLock);
    return m_finishedSessions.count(sessionId) != 0;
}

bool SessionManagerClient::AnyOutgoingConnections()
{
    std::lock_guard lock(m_clientsLock);
    return !m_clients.empty();
}

std::vector<std::shared_ptr<CClient>> SessionManagerClient::GetClients()
{
    std::lock_guard lock(m_clientsLock);
    return m_clients;
}

bool SessionManagerClient::HasActiveMultiMediaChannel(uint32_t channelMask)
{
    std::lock_guard lock(m_clientsLock);
    return std::any_of(m_clients.begin(), m_clients.end(), [channelMask](const std::shared_ptr<CClient>& client) {
        return client && (client->GetActiveMultiMediaChannels() & channelMask) != 0;
    });
}

uint32_t SessionManagerClient::CountControlSessions()
{
    std::lock_guard lock(m_clientsLock);
    uint32_t count = 0;
    for (const auto& client : m_clients)
        if (client->IsRunning() && client->GetConnectParam() &&
            IsScreenSessionMode(client->GetConnectParam()->GetConnectionMode()))
            ++count;
    return count;
}

bool SessionManagerClient::SendToAllClients(BCommand& command)
{
    std::lock_guard lock(m_clientsLock);
    for (const auto& client : m_clients)
        if (const auto& socket = client->GetSocket()) {
            BCommand copy = command;
            socket->Send(copy, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService,
                         {}, 0);
        }
    return true;
}

std::shared_ptr<rdshared::CPseudoSocket>
SessionManagerClient::GetSocketOfParticipant(const rdhelper::ParticipantIdentifier& participant)
{
    std::lock_guard lock(m_clientsLock);
    for (const auto& client : m_clients) {
        const auto& params = client->GetConnectParam();
        if (params && params->ParticipantManager && params->ParticipantManager->HasParticipant(participant))
            return client->GetSocket();
    }
    return {};
}

void SessionManagerClient::StopAll()
{
    // Each session ends here while it is still listed, so that its end is reported once; one
    // that is gone by then was reported by its own end.
    for (const auto& client : GetClients())
        client->EndAtShutdown();
    // Not cleared: a session that its own thread is ending meanwhile leaves the list when it
    // reports its end, which a cleared list would swallow.
}

std::optional<uint32_t> SessionManagerClient::OutgoingConnectionMode(const std::wstring& partnerText)
{
    {
        std::lock_guard lock(m_loginsLock);
        for (const auto& login : m_logins)
            if (login->partner == partnerText && login->Running())
                return login->mode;
    }
    // A login that succeeded is over; its session is the connection now.
    if (const auto client = GetClientByDestination(partnerText); client && client->GetConnectParam())
        return client->GetConnectParam()->GetConnectionMode();
    return std::nullopt;
}

void SessionManagerClient::SessionEnded(uint32_t sessionId, const BCommand& report)
{
    std::vector<std::shared_ptr<Login>> logins;
    {
        std::lock_guard lock(m_loginsLock);
        logins = m_logins;
    }
    for (const auto& login : logins)
        if (login->outgoing)
            login->outgoing->SessionEnded(sessionId, report);
}

void SessionManagerClient::StopLogins()
{
    std::vector<std::shared_ptr<Login>> logins;
    {
        std::lock_guard lock(m_loginsLock);
        logins.swap(m_logins);
    }
    for (const auto& login : logins)
        login->Stop();
}

void SessionManagerClient::TerminateSession(uint32_t sessionId)
{
    if (const auto client = GetClientBySessionID(sessionId))
        client->Stop(false);
    if (const auto registry = rdshared::LoginRegistry::GetInstance())
        if (const auto login = registry->Find(sessionId); login && !login->Succeeded())
            login->CloseAfterSessionEnd();
}

void SessionManagerClient::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (!properties)
        return;
    switch (type) {
    case rdshared::EVENT_SESSION_TERMINATE:
        TerminateSession(rdshared::EventSessionId(*properties));
        break;
    case rdshared::EVENT_RD_SESSION_END:
        if (properties->GetUInt(rdshared::EventParam::SessionMode) == rdshared::CConnectParam::ModeRemoteSupport &&
            properties->GetUInt(rdshared::EventParam::EndReason) == kSideSendFile)
            RemoveSendFileSession(rdshared::EventSessionId(*properties));
        break;
    default:
        break;
    }
}

bool SessionManagerClient::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command || command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl ||
        command->GetType() != kTypeConferenceInfo)
        return false;
    // The network side's, through the service alone: another process would speak for a meeting.
    if (!SentByTheService(*command)) {
        RD_LOG_LIMITED(*m_logLimiter, L"conference information of another process", LogLevel::Warning,
                       boost::wformat(L"SessionManagerClient: conference information of process type %1% refused, "
                                      L"only the service sends it") %
                           command->GetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType).value);
        return true;
    }
    const uint32_t sessionId = command->GetParamU32(kParamSessionId).value;
    if (sessionId == 0)
        return true;
    // A running session takes it at once; one still to come finds it when it is made.
    if (const auto client = GetClientBySessionID(sessionId)) {
        client->Received_ConferenceInfo(command);
        return true;
    }
    std::lock_guard lock(m_pendingLock);
    if (m_pendingConferenceInfo.size() >= kMaxPendingConferenceInfo &&
        m_pendingConferenceInfo.count(sessionId) == 0) {
        RD_LOG_LIMITED(*m_logLimiter, L"conference information dropped", LogLevel::Warning,
                       boost::wformat(L"SessionManagerClient: conference information for session %1% dropped, %2% "
                                      L"sessions wait for theirs") %
                           sessionId % kMaxPendingConferenceInfo);
        return true;
    }
    m_pendingConferenceInfo[sessionId] = command;
    return true;
}

void SessionManagerClient::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassSessionControl][0].insert(kTypeConferenceInfo);
}

} // namespace rdgui
