/*
 * Keeps the incoming sessions in a map by session ID and drives them from announcement to end. IPC
 * commands enter through HandleIpcCommand: an announcement builds a session, conference
 * information that comes first waits for it, and a reported end bars the ID from new announcements
 * while it is remembered. Hub events start a session's widgets and audio or remove it, while
 * EndSession tells the partner, the removal handler and the event listeners. The session map, the
 * waiting information, the reported ends, the handler and the global instance have separate
 * mutexes; m_createLock keeps creating a session and recording its end apart.
 */
#include "gui/host/SessionManagerServer.h"

#include "gui/support/SessionEvents.h"
#include "gui/remote/CWidgetManager.h"

#include "core/BCommand.h"
#include "core/GenericSessionIdentifier.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "gui/client/SessionPartnerName.h"
#include "gui/client/ShowConnectionStatus.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/GuiSessionCommandHandlers.h"
#include "gui/host/RSModuleServerFactory.h"
#include "gui/host/ServerThreadInfoCommandHandler.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcServerCommandHandler.h"
#include "gui/widgets/RDWidgetModel.h"
#include "ipc/InterProcessBase.h"
#include "media/MultiMediaChannels.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "session/ClientTextHelpers.h"
#include "session/EventType.h"
#include "session/RCAccessControlSettings.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <algorithm>

#include <utility>

namespace rdgui {

namespace sessionmanagerserver {

using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;

// Parameters of the new-server-session command.
constexpr uint8_t kParamPartnerId = 1;
constexpr uint8_t kParamPartnerText = 2;
constexpr uint8_t kParamMode = 3;
constexpr uint8_t kParamLan = 7;
constexpr uint8_t kParamIgnorePartnerCommands = 9;
// The module stream a remote-support module session asks for.
constexpr uint32_t kModuleStreamOfSession = 14;
constexpr uint8_t kParamAnnouncementFlag = 10;
constexpr uint8_t kParamMeetingId = 13;
constexpr uint8_t kParamParticipantSync = 14;
constexpr uint8_t kParamMeetingText = 15;
constexpr uint8_t kParamSupportSessionId = 19;
// Belongs to the command that AbortFileTransfers builds, not to the announcement, so it may share
// the number 1 with kParamPartnerId.
constexpr uint8_t kParamAbortFileTransfer = 1;

// Events carry their session ID signed or unsigned, as their raisers chose.
uint32_t EventUInt(const rdshared::CEventProperties& properties, int32_t key)
{
    // The stored kind picks the getter, and a missing value takes the signed path. The cast keeps
    // the bits: a signed -1 comes back as 4294967295, so an ID above 2147483647 survives being
    // raised as signed.
    const auto value = properties.GetValue(key);
    if (value && value->GetKind() == rdshared::IEventValue::UInt)
        return properties.GetUInt(key);
    return static_cast<uint32_t>(properties.GetInt(key));
}

// Guards the pointer g_instance, not the manager's contents. It is not recursive, and getInstance
// holds it while Create runs, so nothing that Create calls on the same thread may ask for the
// instance.
std::mutex g_instanceLock;
// Never destroyed: a session still held at exit would outlive what its destructor uses.
std::shared_ptr<SessionManagerServer>& g_instance = *new std::shared_ptr<SessionManagerServer>;

} // namespace sessionmanagerserver

using namespace sessionmanagerserver;

SessionManagerServer::SessionManagerServer()
    : m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"SessionManagerServer"); }))
{
}

SessionManagerServer::~SessionManagerServer() = default;

// Makes the manager on first use, with whatever IPC link exists at that moment. A manager created
// while the link is null stays without command handlers, as later calls return the same object.
// After Release has cleared the pointer, the next call builds a new manager.
std::shared_ptr<SessionManagerServer> SessionManagerServer::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SessionManagerServer::getInstance");
    std::lock_guard lock(g_instanceLock);
    if (!g_instance)
        g_instance = Create(InterProcessGUIInstance.Get());
    return g_instance;
}

// Unlike getInstance this creates nothing, so the result is null before the first use and after
// Release.
std::shared_ptr<SessionManagerServer> SessionManagerServer::FindInstance()
{
    std::lock_guard lock(g_instanceLock);
    return g_instance;
}

// Builds the manager and connects it to the link and the event hub. The handlers and the hub are
// given the shared pointer, which is why registration happens here and not in the constructor,
// where no shared owner exists yet.
std::shared_ptr<SessionManagerServer>
SessionManagerServer::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    const std::shared_ptr<SessionManagerServer> manager(new SessionManagerServer,
                                                        rdinterprocessbase::IpcHandlerDeleter{});
    // Set before anything is registered, because a command may arrive as soon as the handlers are
    // in place and CreateIncomingSession locks m_self to pass the manager on.
    manager->m_self = manager;
    // Without a link (a test of the start-up objects) there is nothing to register with.
    if (link) {
        manager->m_threadInfoHandler = ServerThreadInfoCommandHandler::Create(manager, link);
        manager->m_commandDispatcher = ServerClientBaseCommandDispatcher::Create(
            manager, ServerClientBaseGuiCommandHandler::kValueIncoming, link);
        manager->m_sessionCommandHandler = ServerClientBaseGuiCommandHandler::Create(
            manager, ServerClientBaseGuiCommandHandler::kValueIncoming, link);
        manager->m_commandHandler = IpcServerCommandHandler::Create(
            manager, link, [](uint32_t value) { CMessageLayer::RequestSessionMessages(int32_t(value)); });
        RegisterForCommands(manager, link);
    }
    const auto hub = rdshared::CEventHub::GetInstance();
    hub->RegisterEvent(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, manager);
    hub->RegisterEvent(rdshared::EVENT_STATEFUL_SESSION_STATE_CHANGED, manager);
    return manager;
}

// Copies the pointer under the lock and calls Release after letting go of it, since Release takes
// g_instanceLock itself and would deadlock on the non-recursive mutex. The copy also keeps the
// manager alive during the call. Without an instance nothing happens.
void SessionManagerServer::Shutdown()
{
    std::shared_ptr<SessionManagerServer> instance;
    {
        std::lock_guard lock(g_instanceLock);
        instance = g_instance;
    }
    if (instance)
        instance->Release();
}

// Takes the manager out of service in order: first no more events, then no sessions, last the
// global reference.
void SessionManagerServer::Release()
{
    const auto hub = rdshared::CEventHub::GetInstance();
    hub->TryUnregisterEvent(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, this);
    hub->TryUnregisterEvent(rdshared::EVENT_STATEFUL_SESSION_STATE_CHANGED, this);
    std::map<uint32_t, std::shared_ptr<CServerThreadInfo>> released;
    {
        std::unique_lock lock(sessionsLock);
        // The swap empties the map under the lock, and the sessions are let go after it. Session
        // destructors therefore run without sessionsLock and can reach code that looks sessions
        // up. A session held elsewhere lives on until that holder drops it.
        released.swap(sessions);
    }
    released.clear();
    // Declared outside the locked block so that dropping what may be the last reference to this
    // manager happens at the end of the method, after g_instanceLock is free.
    std::shared_ptr<SessionManagerServer> instance;
    {
        std::lock_guard lock(g_instanceLock);
        // A manager that is not the global one, such as one made directly through Create, must
        // leave the global pointer alone.
        if (g_instance.get() == this)
            instance.swap(g_instance);
    }
}

// A snapshot for loops whose body takes sessionsLock again or changes the map. The copied pointers
// keep the sessions alive, though one may have left the map by the time the loop reaches it.
std::map<uint32_t, std::shared_ptr<CServerThreadInfo>> SessionManagerServer::CopySessions() const
{
    std::shared_lock lock(sessionsLock);
    return sessions;
}

// Null stands for an unknown ID. The returned pointer keeps the session alive after the lock is
// released, but does not keep it in the map.
std::shared_ptr<CServerThreadInfo> SessionManagerServer::FindServerThreadInfo(uint32_t sessionId)
{
    std::shared_lock lock(sessionsLock);
    const auto found = sessions.find(sessionId);
    return found == sessions.end() ? nullptr : found->second;
}

std::shared_ptr<rdshared::CServerClientBase> SessionManagerServer::FindServerClientBase(uint32_t sessionId)
{
    return FindServerThreadInfo(sessionId);
}

// Matches on the exact PartnerText, so two empty texts match as well. Among several matches the
// lowest session ID wins, because the map is ordered by its key.
std::shared_ptr<CServerThreadInfo> SessionManagerServer::FindServerThreadInfoByTarget(const CConnectParam& connectParam)
{
    std::shared_lock lock(sessionsLock);
    for (const auto& [id, session] : sessions)
        if (session && session->GetConnectParam() && session->GetConnectParam()->PartnerText == connectParam.PartnerText)
            return session;
    return {};
}

// Returns the meeting with the lowest session ID, or null when no incoming session is a meeting.
std::shared_ptr<CServerThreadInfo> SessionManagerServer::GetMeetingSession()
{
    std::shared_lock lock(sessionsLock);
    for (const auto& [id, session] : sessions)
        if (session && session->GetConnectionMode() == CServerThreadInfo::kModeMeeting)
            return session;
    return {};
}

std::shared_ptr<rdshared::CConnectParam> SessionManagerServer::GetMeetingConnectParam()
{
    const auto meeting = GetMeetingSession();
    return meeting ? meeting->GetConnectParam() : nullptr;
}

// First means the lowest session ID, not the earliest start.
std::shared_ptr<CServerThreadInfo> SessionManagerServer::GetFirstServerThread()
{
    std::shared_lock lock(sessionsLock);
    return sessions.empty() ? nullptr : sessions.begin()->second;
}

std::vector<std::shared_ptr<CServerThreadInfo>> SessionManagerServer::GetSessions()
{
    std::vector<std::shared_ptr<CServerThreadInfo>> list;
    std::shared_lock lock(sessionsLock);
    for (const auto& [id, session] : sessions)
        list.push_back(session);
    return list;
}

void SessionManagerServer::AttachWidgetToSessions(const std::shared_ptr<RDWidgetModel>& widget, int32_t sessionMask,
                                                  const std::shared_ptr<CServerClientBaseGUI>& replaced)
{
    if (!widget)
        return;
    const uint32_t mask = uint32_t(sessionMask);
    // Works on a snapshot, so AddSession on the widget runs without sessionsLock and may use the
    // manager.
    for (const auto& [id, session] : CopySessions()) {
        // A session qualifies when its kind bit is in the mask: bit 4 with mask 6 gives 4 and
        // passes, with mask 3 it gives 0 and is skipped. A mask of -1 becomes all ones and admits
        // each non-zero kind bit. Sessions the widget has already are passed over, so a repeated
        // call adds nothing.
        if (!session || (session->GetSessionKindBit() & mask) == 0 || widget->HasSession(session))
            continue;
        widget->AddSession(session, replaced);
    }
}

// With onlyMatching false the mask is ignored and each session that is not null is returned. With
// it true one shared bit is enough: active channels 5 and mask 4 give 4, so the session is listed.
std::vector<std::shared_ptr<CServerThreadInfo>> SessionManagerServer::GetSessionsWithChannels(uint32_t mask,
                                                                                              bool onlyMatching)
{
    std::vector<std::shared_ptr<CServerThreadInfo>> list;
    std::shared_lock lock(sessionsLock);
    for (const auto& [id, session] : sessions)
        if (session && (!onlyMatching || (session->GetActiveMultiMediaChannels() & mask) != 0))
            list.push_back(session);
    return list;
}

bool SessionManagerServer::HasSessionWithChannels(uint32_t mask) { return !GetSessionsWithChannels(mask, true).empty(); }

std::size_t SessionManagerServer::SessionCount() const
{
    std::shared_lock lock(sessionsLock);
    return sessions.size();
}

bool SessionManagerServer::HasSessions()
{
    std::shared_lock lock(sessionsLock);
    return !sessions.empty();
}

bool SessionManagerServer::HasLinuxOrMobilePartner()
{
    std::shared_lock lock(sessionsLock);
    for (const auto& [id, session] : sessions)
        if (session && session->GetConnectParam() && session->GetConnectParam()->IsPartnerLinuxOrMobile())
            return true;
    return false;
}

// The first session whose participant manager lists the participant decides. If that session has
// no socket the result is null, and later sessions are not tried.
std::shared_ptr<rdshared::CPseudoSocket>
SessionManagerServer::GetSocketOfParticipant(const rdhelper::ParticipantIdentifier& participant)
{
    std::shared_lock lock(sessionsLock);
    for (const auto& [id, session] : sessions) {
        const auto manager = session ? session->GetParticipantManager() : nullptr;
        if (manager && manager->HasParticipant(participant))
            return session->GetSocket();
    }
    return {};
}

// Sends while holding the shared lock, so the session map cannot change during the round. A send
// must therefore not lead back to AddSession or RemoveSession on this thread, as they need the
// lock exclusively. Sessions without a socket are skipped.
void SessionManagerServer::SendCommandToAll(BCommand& command)
{
    std::shared_lock lock(sessionsLock);
    for (const auto& [id, session] : sessions)
        if (const auto socket = session ? session->GetSocket() : nullptr)
            socket->Send(command, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
}

// Sends to the sessions that have at least one of the channels in the mask. A partnerId of 0
// addresses each such session; another value narrows them to that partner and leaves out sessions
// without parameters.
void SessionManagerServer::SendMediaCommand(BCommand& command, uint32_t channelMask, uint32_t partnerId)
{
    // Only the exact mask 1 gets the voice class. A mask of 3 contains that bit too but goes out
    // with class 64.
    const uint32_t sendClass = channelMask == 1 ? rdshared::CPseudoSocket::SendClassVoice : 64;
    std::shared_lock lock(sessionsLock);
    for (const auto& [id, session] : sessions) {
        if (!session)
            continue;
        const auto& params = session->GetConnectParam();
        // Sessions with synchronised participants are judged by their enabled channels, the others
        // by their active ones. With mask 2, a synchronised session that has 6 enabled receives
        // the command even if none of its channels is active.
        const uint32_t channels = params && params->ParticipantSynchronisation ? session->GetEnabledMultiMediaChannels()
                                                                               : session->GetActiveMultiMediaChannels();
        if ((channels & channelMask) == 0 || (partnerId != 0 && (!params || params->PartnerID != partnerId)))
            continue;
        if (const auto socket = session->GetSocket())
            socket->Send(command, sendClass, 1, {}, 0);
    }
}

void SessionManagerServer::SendControlToAll(uint32_t code, uint64_t value)
{
    std::shared_lock lock(sessionsLock);
    for (const auto& [id, session] : sessions)
        if (const auto socket = session ? session->GetSocket() : nullptr)
            socket->SendControl(code, value);
}

// Enters the session under its ID and replaces an entry already there. The two locks are taken one
// after the other, not nested, so this method sets no order between them.
void SessionManagerServer::AddSession(uint32_t sessionId, std::shared_ptr<CServerThreadInfo> session)
{
    {
        // A session added again after a direction change can end again.
        std::lock_guard ends(m_endLock);
        // Without this, EndSession would take the returning session's end for a repeat and leave
        // before telling anyone.
        std::erase(m_reportedEnds, sessionId);
    }
    std::unique_lock lock(sessionsLock);
    sessions[sessionId] = std::move(session);
}

// The result says whether other sessions remain, not whether this one was found: removing the last
// session gives false, and an unknown ID gives true as long as the map has entries.
bool SessionManagerServer::RemoveSession(uint32_t sessionId)
{
    std::shared_ptr<CServerThreadInfo> removed;
    std::unique_lock lock(sessionsLock);
    if (const auto found = sessions.find(sessionId); found != sessions.end()) {
        // Moved out rather than erased in place, so the session outlives its map entry and is
        // destroyed after the lock is gone, unless someone else still holds it.
        removed = std::move(found->second);
        sessions.erase(found);
    }
    const bool others = !sessions.empty();
    // Widget code must run without sessionsLock, because it may ask the manager for sessions. The
    // map no longer has this session by then.
    lock.unlock();
    if (removed)
        if (const auto widgets = CWidgetManager::GetInstance())
            widgets->RemoveSessionFromWidgets(CWidgetManager::kAllTypes, removed);
    return others;
}

// The handler replaces the plain removal in EndSession and in
// SessionTerminatedOnDirectionOrPresenterChange. Once it is set, the session leaves the map there
// only if the handler sees to it. An empty handler brings back the direct RemoveSession.
void SessionManagerServer::SetSessionRemovedHandler(SessionRemovedHandler handler)
{
    std::lock_guard lock(m_handlerLock);
    m_sessionRemoved = std::move(handler);
}

// Ends one session and reports it once: the partner is told, the session is removed, then the end
// event and the status line follow. An ID without a session is logged as an error, yet still
// passes through the removal and raises the event, with mode 0 and empty texts.
void SessionManagerServer::EndSession(uint32_t sessionId, bool keepOpen, bool endMeeting)
{
    {
        // Check and entry happen under one lock, before any other work, so of two threads ending
        // the same session just one goes on.
        std::lock_guard ends(m_endLock);
        if (std::find(m_reportedEnds.begin(), m_reportedEnds.end(), sessionId) != m_reportedEnds.end()) {
            RD_LOG_LIMITED(*m_log, L"session end reported", rdhelper::LogLevel::Info,
                           boost::wformat(L"SessionManagerServer: the end of session %1% is reported already") %
                               sessionId);
            return;
        }
        // The list is bounded, and the oldest ID makes room for the new one. An end repeated after
        // its ID was pushed out counts as new.
        if (m_reportedEnds.size() >= kMaxEndedSessionIds)
            m_reportedEnds.pop_front();
        m_reportedEnds.push_back(sessionId);
    }
    // This strong reference has to last to the end of the method, since the name, elapsed time and
    // mode are read after the session has left the map.
    std::shared_ptr<CServerThreadInfo> session = FindServerThreadInfo(sessionId);
    if (!session) {
        RD_LOG_LIMITED(*m_log, L"ServerThreadInfo not existent", Error,
                       std::wstring(L"ServerThreadInfo not existent. Potential mismatch: number of participants."));
    } else if (const auto socket = session->GetSocket(); socket && !socket->GetCloseFlag()) {
        // Sent before the removal, while the session still has its socket. A socket already marked
        // as closing gets no farewell.
        session->SendRemoveParticipant(endMeeting, rdhelper::ParticipantIdentifier());
    }

    SessionRemovedHandler removed;
    {
        std::lock_guard lock(m_handlerLock);
        // Copied so that the handler runs without m_handlerLock and may itself set another
        // handler.
        removed = m_sessionRemoved;
    }
    if (removed)
        removed(sessionId, keepOpen);
    else
        RemoveSession(sessionId);

    // Both texts stay empty when the session, its parameters or its socket are absent. The name is
    // cut to kMaxEndNameLength characters for the event and for the status line alike.
    std::wstring name;
    std::wstring elapsed;
    if (session) {
        if (const auto& params = session->GetConnectParam())
            name = SessionPartnerName(*params, 0).substr(0, kMaxEndNameLength);
        if (const auto socket = session->GetSocket())
            elapsed = rdclientbase::FormatElapsedTime(socket->GetStartTime());
    }
    RD_LOG(Info, boost::wformat(L"SessionManagerServer: session %1% ended, mode %2%") % sessionId %
                     (session ? session->GetConnectionMode() : 0));
    RaiseSessionEndEvent(static_cast<int32_t>(sessionId), session ? static_cast<int32_t>(session->GetConnectionMode()) : 0,
                         kSessionEndKind, kSessionEndIncomingSide, name, elapsed);
    // The status line said that the session starts: it now says that the session with whom ended.
    if (session && uint32_t(session->GetConnectionMode()) != rdshared::CConnectParam::ModeMeeting && !name.empty())
        rdshared::ShowConnectionStatus(L"IDS_STATUS_SESSIONCLOSED", name, L"", 0);
}

void SessionManagerServer::CloseAllServerThreads(bool endMeeting)
{
    // Iterates over a snapshot, because EndSession takes the session out of the map, which would
    // invalidate an iterator and needs the lock this loop would hold.
    for (const auto& [id, session] : CopySessions())
        EndSession(id, false, endMeeting);
}

// Lets go of a session that goes on in another form. Unlike EndSession it sends the partner
// nothing, raises no end event and makes no entry in m_reportedEnds; the handler receives true for
// keepOpen.
void SessionManagerServer::SessionTerminatedOnDirectionOrPresenterChange(uint32_t sessionId)
{
    {
        std::shared_lock lock(sessionsLock);
        const auto found = sessions.find(sessionId);
        if (found != sessions.end() && !found->second) {
            RD_LOG(Error, boost::wformat(L"SessionManagerServer::SessionTerminatedOnDirectionOrPresenterChange(): "
                                         L"ServerThread for session ID %1% not found: %1%") %
                              sessionId);
            return;
        }
    }
    SessionRemovedHandler removed;
    {
        std::lock_guard lock(m_handlerLock);
        removed = m_sessionRemoved;
    }
    if (removed)
        removed(sessionId, true);
    else
        RemoveSession(sessionId);
}

// Asks the desktop process over the GUI's IPC link to abort file transfers. Without a link the
// request is dropped silently.
void SessionManagerServer::AbortFileTransfers()
{
    const auto link = InterProcessGUIInstance.Get();
    if (!link)
        return;
    BCommand abort(kTypeAbortFileTransfer, BCommand::ClassIpcControl);
    abort.SetParamU32(kParamAbortFileTransfer, 1);
    link->SendCommand(abort, kDestinationDesktop, {}, 0, false);
}

bool SessionManagerServer::CreateSession(std::shared_ptr<rdshared::CPseudoSocket> socket,
                                         std::shared_ptr<CConnectParam> connectParam)
{
    return CreateSessionForSocket(std::move(socket), std::move(connectParam));
}

// Builds a remote-support session on a socket that exists already, whereas announced sessions come
// from CreateIncomingSession. Another mode or null parameters are refused before anything is made.
// False means that no entry was added to the session map.
bool SessionManagerServer::CreateSessionForSocket(std::shared_ptr<rdshared::CPseudoSocket> socket,
                                                  std::shared_ptr<CConnectParam> connectParam)
{
    if (!connectParam || connectParam->GetConnectionMode() != CConnectParam::ModeRemoteSupport) {
        RD_LOG(Error, L"Unknown Connection Mode");
        return false;
    }
    connectParam->AccessControl = rdshared::RCAccessControlSettings::Load(rdshared::RCAccessControlSettings::Server);
    const uint32_t sessionId = connectParam->SessionID;
    // The module session serves the partner's remote-support modules over the same socket.
    const auto moduleSession = rdremotesupport::CSessionIncomingRemoteSupport::Create(
        socket, connectParam, std::make_shared<RSModuleServerFactory>());
    if (!moduleSession) {
        RD_LOG(Error, L"SessionManagerServer::CreateSessionForSocket: remote support session could not be created");
        return false;
    }
    // A refusal here returns before the participant manager is touched and before a
    // CServerThreadInfo exists, so there is nothing to undo in this manager.
    if (!rdremotesupport::RemoteSupportSessionManager::getInstance()->AddSession(moduleSession)) {
        RD_LOG(Error, L"SessionManagerServer::CreateSessionForSocket: the socket has a remote support session already");
        return false;
    }
    if (const std::shared_ptr<rdshared::CParticipantManager> participants = connectParam->ParticipantManager) {
        const uint32_t ownNumber = rdshared::CConnectionHandler::OwnIdOfSession(*connectParam);
        // The own identifier, made of this side's client number and the session ID, must be known
        // before the synchronisation starts, as it tells this side apart from the other
        // participants.
        participants->SetMyParticipantIdentifier(
            rdhelper::ParticipantIdentifier::FromClientAndSession(static_cast<int32_t>(ownNumber), sessionId));
        if (connectParam->ParticipantSynchronisation)
            participants->StartFullSynchronisation(sessionId);
    }
    // Signals are connected before the stream is created, so that what the creation triggers
    // already has a receiver.
    moduleSession->ConnectStreamSignals();
    moduleSession->CreateModuleStream(sessionmanagerserver::kModuleStreamOfSession);
    // The socket is moved only here, in its last use; the module session above was given a copy of
    // the pointer and shares the socket.
    AddSession(sessionId, CServerThreadInfo::Create(connectParam, std::move(socket)));
    return true;
}

std::size_t SessionManagerServer::PendingConferenceInfoCount() const
{
    std::lock_guard lock(pendingMutex);
    return pendingConferenceInfo.size();
}

// True claims the command and false passes it on. Announcements and conference information are
// claimed even when they are then refused, so a dropped one does not reach the handlers behind
// this one.
bool SessionManagerServer::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command ||
        command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl)
        return false;
    switch (command->GetType()) {
    case TypeNewServerSession:
        NewServerSession(command);
        return true;
    case TypeConferenceInfo:
        StoreConferenceInfo(command);
        return true;
    case TypeSessionEnded:
        if (const uint32_t sessionId = command->GetParamU32(kParamSessionID).value; sessionId != 0) {
            // The same lock covers the creation in NewServerSession. Either the ID is recorded
            // first and the announcement is refused, or the session is in the map before the end
            // is noted. Noting the end does not remove a session from the map.
            std::lock_guard create(m_createLock);
            if (std::find(m_endedSessionIds.begin(), m_endedSessionIds.end(), sessionId) == m_endedSessionIds.end()) {
                // Bounded like the reported ends: the oldest ID is forgotten first, and from then
                // on an announcement with that ID could make a session again.
                if (m_endedSessionIds.size() >= kMaxEndedSessionIds)
                    m_endedSessionIds.pop_front();
                m_endedSessionIds.push_back(sessionId);
            }
            // Conference information also comes for the controlling side's sessions, which never
            // become incoming ones: what waits for an ended session goes with it.
            std::lock_guard pending(pendingMutex);
            // Runs with m_createLock held. This is the one place that nests these two mutexes, so
            // other code must not take m_createLock while holding pendingMutex.
            pendingConferenceInfo.erase(sessionId);
        }
        // The socket and the others act on the end too.
        return false;
    default:
        return false;
    }
}

// Must stay in step with the switch in HandleIpcCommand: a type handled there but not entered here
// is not registered for this handler.
void SessionManagerServer::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassSessionControl][kPriority].insert(TypeNewServerSession);
    // First of all, so that no handler's claim hides the end from the manager.
    table[BCommand::ClassSessionControl][kConferenceInfoPriority].insert(TypeSessionEnded);
    // In the client manager's group: the command does not say which side's session it is for, and
    // a group runs whole.
    table[BCommand::ClassSessionControl][kConferenceInfoPriority].insert(TypeConferenceInfo);
}

// Turns an announcement into parameters and a session in the map. NewServerSession calls it under
// m_createLock after checking that the ID is free, for AddSession would replace an existing entry.
// The length of a parameter tells one that is absent from one that is zero or empty.
std::shared_ptr<CServerThreadInfo> SessionManagerServer::CreateIncomingSession(uint32_t sessionId,
                                                                               const BCommand& command)
{
    const auto params = CConnectParam::CreateForIncoming(m_self.lock(), true);
    params->SessionID = sessionId;
    params->OriginMarker = kOriginIncoming;
    const auto mode = command.GetParamU32(kParamMode);
    // An announcement without a mode gives mode 0.
    params->SetConnectionMode(mode.length ? mode.value : 0);
    // An absent text leaves the default of the new parameters in place, and the same holds for the
    // meeting and support session identifiers below.
    if (const auto text = command.GetParamString(kParamPartnerText); text.length)
        params->PartnerText = text.value;
    params->PartnerID = command.GetParamU32(kParamPartnerId).value;
    params->DirectLAN = command.GetParamBool(kParamLan).value;
    if (const auto meeting = command.GetParamString(kParamMeetingId); meeting.length)
        params->MeetingID = rdhelper::MeetingIdentifier(meeting.value);
    params->ParticipantSynchronisation = command.GetParamBool(kParamParticipantSync).value;
    // Follows the synchronisation flag; the announcement has no parameter of its own for it.
    params->DataTransceiver = params->ParticipantSynchronisation;
    // A remote-control session whose participants the meeting synchronises runs on registered streams.
    if (params->GetConnectionMode() == CConnectParam::ModeRemoteControl && params->ParticipantSynchronisation)
        params->PartnerUsesRegisteredStreams = true;
    params->MeetingText = command.GetParamString(kParamMeetingText).value;
    if (const auto support = command.GetParamString(kParamSupportSessionId); support.length)
        params->SupportSessionID = rdhelper::SupportSessionIdentifier(support.value);

    // Before the session exists: it reads its socket from its start.
    params->AnnouncementFlag = command.GetParamBool(kParamAnnouncementFlag).value;
    if (const auto ignore = command.GetParamBool(kParamIgnorePartnerCommands); ignore.length)
        params->IgnorePartnerCommands = ignore.value;

    const auto session = CServerThreadInfo::CreateForSocketNumber(params, sessionId);
    // In the map before its participant manager is set up, so that whatever the set-up triggers
    // can find the session by its ID.
    AddSession(sessionId, session);
    session->InitParticipantManager();
    session->ConnectParticipantManager();
    return session;
}

// Raises the meeting-started event and does nothing for other modes. NewServerSession calls it
// after releasing m_createLock, so listeners run without that lock.
void SessionManagerServer::AnnounceMeeting(const CServerThreadInfo& session)
{
    const auto& params = session.GetConnectParam();
    if (!params || params->GetConnectionMode() != CConnectParam::ModeMeeting)
        return;
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetUInt(rdshared::EventParam::SessionID, params->SessionID);
    properties->SetInt(rdshared::EventParam::MeetingID, params->ConferenceValue);
    properties->SetString(rdshared::EventParam::MeetingPassword, params->MeetingText);
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_RD_SESSION_MEETING_STARTED, properties);
}

// Hosts a meeting by making the announcement itself and passing it through NewServerSession, so
// the same checks for zero, ended, repeated and surplus IDs apply. It carries no partner ID or
// text.
void SessionManagerServer::HostMeeting(uint32_t sessionId, const std::wstring& meetingId)
{
    auto announcement = std::make_shared<BCommand>(TypeNewServerSession, BCommand::ClassSessionControl);
    announcement->SetParamU32(kParamSessionID, sessionId);
    announcement->SetParamU32(kParamMode, CConnectParam::ModeMeeting);
    announcement->SetParamString(kParamMeetingId, meetingId);
    announcement->SetParamBool(kParamParticipantSync, true);
    NewServerSession(announcement);
    // Looked up again because NewServerSession returns nothing: null means the announcement was
    // refused. If the session existed before, that one answers.
    if (const auto session = FindServerThreadInfo(sessionId))
        session->AnswerParticipantsInfo();
}

// Makes the session for an announcement unless the ID is zero, has ended, is in use or would
// exceed the limit. Only the thread that created the session goes on to the steps after the lock.
void SessionManagerServer::NewServerSession(const std::shared_ptr<BCommand>& command)
{
    const uint32_t sessionId = command->GetParamU32(kParamSessionID).value;
    if (sessionId == 0) {
        RD_LOG_LIMITED(*m_log, L"new server session without ID", Error,
                       std::wstring(L"SessionManagerServer: new server session without session ID dropped"));
        return;
    }
    const auto partnerId = command->GetParamU32(kParamPartnerId);
    std::shared_ptr<CServerThreadInfo> session;
    bool created = false;
    {
        // One announcement makes the session at a time; a repeat finds it.
        std::lock_guard create(m_createLock);
        // Catches an announcement that arrives after the end of its session, which would otherwise
        // leave an entry that no further end command removes.
        if (std::find(m_endedSessionIds.begin(), m_endedSessionIds.end(), sessionId) != m_endedSessionIds.end()) {
            RD_LOG_LIMITED(*m_log, L"new server session ended", rdhelper::LogLevel::Warning,
                           boost::wformat(L"SessionManagerServer: session %1% has ended, its announcement makes no "
                                          L"session") %
                               sessionId);
            return;
        }
        session = FindServerThreadInfo(sessionId);
        if (!session) {
            // Counts all entries of the map, those of CreateSessionForSocket included. With
            // kMaxSessions entries present the next new ID is refused, while a repeated one was
            // found above and does not get here.
            if (SessionCount() >= kMaxSessions) {
                RD_LOG_LIMITED(*m_log, L"new server session refused", Error,
                               boost::wformat(L"SessionManagerServer: %1% incoming sessions run, session %2% not made") %
                                   kMaxSessions % sessionId);
                return;
            }
            RD_LOG(Info, boost::wformat(L"SessionManagerServer: new server session, sessionID = %1%") % sessionId);
            session = CreateIncomingSession(sessionId, *command);
            created = true;
        }
    }
    if (!created) {
        // The session's partner is the first announcement's; a repeat changes nothing.
        RD_LOG_LIMITED(*m_log, L"new server session repeated", rdhelper::LogLevel::Warning,
                       boost::wformat(L"SessionManagerServer: session %1% announced again, nothing changed") %
                           sessionId);
        return;
    }
    // From here on m_createLock is free, so events, session code and window calls cannot block
    // another announcement or end.
    AnnounceMeeting(*session);
    std::shared_ptr<BCommand> pending;
    {
        // Takes the waiting information out under the lock and delivers it after. The session is
        // in the map by now, so information looked up from this point goes straight to it in
        // StoreConferenceInfo.
        std::lock_guard lock(pendingMutex);
        if (const auto found = pendingConferenceInfo.find(sessionId); found != pendingConferenceInfo.end()) {
            pending = std::move(found->second);
            pendingConferenceInfo.erase(found);
        }
    }
    if (pending)
        session->Received_ConferenceInfo(pending);

    // The partner ID and text are written again after the conference information was processed, so
    // the announcement's values prevail where it has them.
    if (const auto& params = session->GetConnectParam()) {
        if (partnerId.length)
            params->PartnerID = partnerId.value;
        if (const auto text = command->GetParamString(kParamPartnerText); text.length)
            params->PartnerText = text.value;
        // The desktop process injects the partner's input from now on and must know at once which
        // windows the input may not reach; a meeting's session gets them on its synchronisation.
        if (params->GetConnectionMode() == CConnectParam::ModeRemoteControl)
            if (const auto server = ServerGUIInstance.Get())
                server->SendBlockedWindows();
    }
    ShowHostSide(session->GetConnectParam() &&
                 session->GetConnectParam()->GetConnectionMode() == CConnectParam::ModeMeeting);
}

// Miniaturises the main window for a meeting only; the control panel is shown in either case,
// provided it was created before.
void SessionManagerServer::ShowHostSide(bool meeting)
{
    // Both posted: this link's thread must not wait for the main thread, and the panel's close,
    // posted when the session goes, then follows its showing.
    if (meeting)
        CMainThreadCall::RunOrPost([] {
            if (const auto window = MainWindowInstance.Get())
                window->Miniaturize();
        });
    if (const std::shared_ptr<CServerControl> control = CServerControl::GetInstanceIfCreated())
        CMainThreadCall::RunOrPost([weak = std::weak_ptr<CServerControl>(control)] {
            // The posted call holds the panel weakly, so a panel destroyed before the call runs is
            // neither kept alive nor touched.
            if (const auto shown = weak.lock())
                shown->ShowControl();
        });
}

// Conference information has one of three fates: delivered to a session that exists, kept for one
// still to be announced, or dropped when the sender is not the service, the ID is zero or the
// store is full.
void SessionManagerServer::StoreConferenceInfo(const std::shared_ptr<BCommand>& command)
{
    // The network side's, through the service alone: another process would speak for a meeting.
    if (!SentByTheService(*command)) {
        RD_LOG_LIMITED(*m_log, L"conference information of another process", rdhelper::LogLevel::Warning,
                       boost::wformat(L"SessionManagerServer: conference information of process type %1% refused, "
                                      L"only the service sends it") %
                           command->GetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType).value);
        return;
    }
    const uint32_t sessionId = command->GetParamU32(kParamSessionID).value;
    if (sessionId == 0)
        return;
    // The client manager shares this handler group and always consumes the command, so the
    // session handler behind it never sees it: a session already made takes it here.
    if (const auto session = FindServerThreadInfo(sessionId)) {
        session->Received_ConferenceInfo(command);
        return;
    }
    // Taken after the delivery above, so Received_ConferenceInfo runs without pendingMutex.
    std::lock_guard lock(pendingMutex);
    // The network side names the session; a session that never comes must not hold memory for good.
    if (pendingConferenceInfo.size() >= kMaxPendingConferenceInfo && pendingConferenceInfo.count(sessionId) == 0) {
        RD_LOG_LIMITED(*m_log, L"conference information dropped", rdhelper::LogLevel::Warning,
                       boost::wformat(L"SessionManagerServer: conference information for session %1% dropped, %2% "
                                      L"sessions wait for theirs") %
                           sessionId % kMaxPendingConferenceInfo);
        return;
    }
    // Newer information for the same ID replaces what waits, so the session gets only the latest.
    // This works with a full store too, since an ID already present does not make it grow.
    pendingConferenceInfo[sessionId] = command;
}

// Synchronised participants start the session's visible side; the ended state removes the session.
// Both events arrive with a session ID that need not be an incoming one, and unknown IDs have no
// effect on the map.
void SessionManagerServer::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (!properties)
        return;
    const uint32_t sessionId = EventUInt(*properties, rdshared::EventParam::SessionID);
    switch (type) {
    case rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED:
        OnSessionStarted(sessionId);
        return;
    case rdshared::EVENT_STATEFUL_SESSION_STATE_CHANGED:
        // Goes to RemoveSession directly, so neither the removal handler nor the end event of
        // EndSession takes part. If EndSession has removed the session already, this finds nothing
        // to remove.
        if (EventUInt(*properties, rdshared::EventParam::StatefulSessionState) == kStatefulSessionEnded)
            RemoveSession(sessionId);
        return;
    default:
        return;
    }
}

// Runs once the participants are synchronised, not at the announcement. An ID that is not in the
// map is ignored.
void SessionManagerServer::OnSessionStarted(uint32_t sessionId)
{
    const auto session = FindServerThreadInfo(sessionId);
    if (!session)
        return;
    session->CreateDefaultWidgets();
    // The desktop process keeps the blocked windows per session; a new session needs the list too.
    if (const auto server = ServerGUIInstance.Get())
        server->SendBlockedWindows();
    // Comes last, after the widgets exist and the blocked windows have been sent.
    session->AutoStartRemoteAudio();
}

} // namespace rdgui
