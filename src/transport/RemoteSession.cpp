#include "transport/RemoteSession.h"

#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/RandomInRange.h"
#include "platform/MonotonicClock.h"
#include "transport/Carrier.h"

#include <boost/format.hpp>

#include <mutex>

namespace rdasiolib {

namespace {

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}

RemoteSession::Creator& InstalledCreator()
{
    static RemoteSession::Creator creator;
    return creator;
}

RemoteSessionManager::SessionLookup& InstalledSessionLookup()
{
    static RemoteSessionManager::SessionLookup lookup;
    return lookup;
}

// Starts at a clock-dependent point so that IDs of a restarted process rarely repeat the last run's.
std::atomic<uint32_t>& SessionIdCounter()
{
    static std::atomic<uint32_t> counter{
        uint32_t(RemoteSession::kFirstSessionID - 1 +
                 rdplatform::MonotonicClock::SystemMilliseconds() %
                     (RemoteSession::kLastSessionID - RemoteSession::kFirstSessionID + 2))};
    return counter;
}

uint32_t NextSessionId()
{
    std::atomic<uint32_t>& counter = SessionIdCounter();
    uint32_t current = counter.load();
    uint32_t next;
    do {
        next = current >= RemoteSession::kLastSessionID ? RemoteSession::kFirstSessionID : current + 1;
    } while (!counter.compare_exchange_weak(current, next));
    return next;
}

RemoteSessionManager::AddressLookup& InstalledLookup()
{
    static RemoteSessionManager::AddressLookup lookup;
    return lookup;
}

template <class Hook>
Hook Copy(const Hook& hook)
{
    std::lock_guard held(HookLock());
    return hook;
}

} // namespace

uint32_t RemoteSession::GetSizeByType() const
{
    switch (GetSessionType()) {
    case SessionType_RoutingSession:
        return 65536;
    case SessionType_MainKeepAliveConnection:
    case SessionType_KeepAliveConnection:
        return GetDirection() == Dir_Incoming ? 1024 : 65536;
    default:
        return 8192;
    }
}

std::wstring RemoteSession::SessionTypeToString(RemoteSessionType type)
{
    switch (type) {
    case SessionType_Unknown: return L"SessionType_Unknown";
    case SessionType_MainKeepAliveConnection: return L"SessionType_MainKeepAliveConnection";
    case SessionType_KeepAliveConnection: return L"SessionType_KeepAliveConnection";
    case SessionType_RoutingSession: return L"SessionType_RoutingSession";
    case SessionType_MasterConnect: return L"SessionType_MasterConnect";
    case SessionType_Ping: return L"SessionType_Ping";
    case SessionType_KeepAliveRequest: return L"SessionType_KeepAliveRequest";
    }
    return L"SessionType_?";
}

uint32_t RemoteSession::GetSessionID()
{
    uint32_t id = m_SessionID;
    if (id != 0)
        return id;
    const uint32_t fresh = NextSessionId();
    // Two first uses at once: the one that stored first wins, the other number is dropped.
    return m_SessionID.compare_exchange_strong(id, fresh) ? fresh : id;
}

RemoteSession::SessionIdPair RemoteSession::GetOrCreateSessionID()
{
    const uint32_t number = GetSessionID();
    bool drawn = false;
    if (m_SessionRandomPartDrawn.compare_exchange_strong(drawn, true))
        m_SessionRandomPart = static_cast<uint16_t>(rdhelper::RandomInRange(0, kRandomPartLimit - 1));
    return {number, m_SessionRandomPart};
}

void RemoteSession::SetSessionID(uint32_t number, uint16_t randomPart)
{
    m_SessionRandomPartDrawn = true;
    m_SessionRandomPart = randomPart;
    m_SessionID = number;
}

void RemoteSession::setClientID(uint32_t clientId)
{
    uint32_t current = 0;
    if (clientId != 0 && (m_ClientID.compare_exchange_strong(current, clientId) || current == clientId))
        return;
    const std::shared_ptr<Carrier> carrier = GetCarrierByIndex(1);
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RemoteSession[%1%]::setClientID(): trying to set ClientID from %2% to %3%, IP %4%") %
               GetInstanceID() % current % clientId % rdhelper::IPv4ToString(carrier ? carrier->GetPeerAddress() : 0));
}

std::shared_ptr<RemoteSession> RemoteSession::CreateOutgoing(const std::shared_ptr<IConnection>& connection,
                                                             RemoteSessionType type,
                                                             const RemoteSessionHandlerFactories& factories)
{
    const Creator creator = Copy(InstalledCreator());
    return creator ? creator(connection, Dir_Outgoing, type, factories) : nullptr;
}

std::shared_ptr<RemoteSession> RemoteSession::CreateIncoming(const std::shared_ptr<IConnection>& connection,
                                                             const RemoteSessionHandlerFactories& factories)
{
    const Creator creator = Copy(InstalledCreator());
    return creator ? creator(connection, Dir_Incoming, SessionType_Unknown, factories) : nullptr;
}

void RemoteSession::SetCreator(Creator creator)
{
    std::lock_guard held(HookLock());
    InstalledCreator() = std::move(creator);
}

bool RemoteSessionManager::HasSessionFromAddress(uint32_t carrierKind, uint32_t address)
{
    const AddressLookup lookup = Copy(InstalledLookup());
    return lookup && lookup(carrierKind, address);
}

void RemoteSessionManager::SetAddressLookup(AddressLookup lookup)
{
    std::lock_guard held(HookLock());
    InstalledLookup() = std::move(lookup);
}

std::shared_ptr<RemoteSession> RemoteSessionManager::FindSessionByID(uint32_t sessionId)
{
    if (sessionId == 0)
        return nullptr;
    const SessionLookup lookup = Copy(InstalledSessionLookup());
    return lookup ? lookup(sessionId) : nullptr;
}

void RemoteSessionManager::SetSessionLookup(SessionLookup lookup)
{
    std::lock_guard held(HookLock());
    InstalledSessionLookup() = std::move(lookup);
}

} // namespace rdasiolib
