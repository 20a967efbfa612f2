/*
 * Keeps one process-wide manager behind a lock, makes it on demand and subscribes it to
 * participant removals on the event hub. Connections are passed on to another manager that is held
 * only weakly, so each use locks that pointer first and does nothing when it is gone. A removal is
 * matched by session, partner and mode before the client's display state is changed through the
 * main thread and its remote display is switched off.
 */
#include "gui/support/SessionManagerMeetingClient.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/EventType.h"
#include "ui/kit/CMainThreadCall.h"

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_instanceLock;
std::shared_ptr<SessionManagerMeetingClient> g_instance;

} // namespace

SessionManagerMeetingClient::SessionManagerMeetingClient(std::weak_ptr<SessionManagerClient> clients)
    : m_clients(std::move(clients))
{
}

SessionManagerMeetingClient::~SessionManagerMeetingClient()
{
    for (const auto type : {rdshared::EVENT_SESSION_TERMINATE, rdshared::EVENT_MEETING_REMOVED_PARTICIPANT})
        Hub()->TryUnregisterEvent(type, this);
}

std::shared_ptr<SessionManagerMeetingClient> SessionManagerMeetingClient::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SessionManagerMeetingClient::getInstance");
    std::lock_guard lock(g_instanceLock);
    if (!g_instance) {
        g_instance = std::make_shared<SessionManagerMeetingClient>(SessionManagerClient::getInstance());
        // The hub is handed a shared pointer, which exists only once construction is over, so the
        // subscription is made here and not in the constructor.
        rdshared::CEventHub::GetInstance()->RegisterEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, g_instance);
    }
    return g_instance;
}

void SessionManagerMeetingClient::Release()
{
    // Declared outside the inner block, so the reference is dropped after g_instanceLock is free
    // and a destructor that runs here does not hold the lock.
    std::shared_ptr<SessionManagerMeetingClient> released;
    {
        std::lock_guard lock(g_instanceLock);
        released.swap(g_instance);
    }
}

bool SessionManagerMeetingClient::Connect(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                          const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon)
{
    const std::shared_ptr<SessionManagerClient> clients = m_clients.lock();
    if (!clients)
        return false;
    return clients->StartConnection(connectParam, beacon, {});
}

void SessionManagerMeetingClient::HandleEvent(rdshared::eEventType type,
                                              const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (type != rdshared::EVENT_MEETING_REMOVED_PARTICIPANT || !properties)
        return;
    const uint32_t sessionId = rdshared::EventSessionId(*properties);
    const auto bits = uint64_t(properties->GetInt64(rdshared::EventParam::ParticipantID));
    // The 64-bit value holds two halves: 0x0000000500000007 gives 7 from the low half and 5, as a
    // signed number, from the high half.
    const rdhelper::ParticipantIdentifier removed(uint32_t(bits), int32_t(uint32_t(bits >> 32)));
    const std::shared_ptr<SessionManagerClient> clients = m_clients.lock();
    const std::shared_ptr<CClient> client = clients ? clients->GetClientBySessionID(sessionId) : nullptr;
    if (!client || client->GetPartnerParticipant() != removed ||
        client->GetConnectionMode() != rdshared::CConnectParam::ModeMeeting)
        return;
    // The posted call holds the client weakly, so waiting in the main thread's queue does not keep
    // it alive.
    const std::weak_ptr<CClient> weak = client;
    CMainThreadCall::RunOrPost([weak] {
        if (const auto alive = weak.lock())
            alive->SetDisplayState(kPartnerRemovedState);
    });
    client->SetRemoteDisplayActive(false);
}

bool SessionManagerMeetingClient::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    return command && command->GetParamU8(rdhelper::BCommand::ParamCommandClass).value == kCommandClass && command->GetType() == kCommandType;
}

void SessionManagerMeetingClient::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[kCommandClass][0].insert(kCommandType);
}

} // namespace rdgui
