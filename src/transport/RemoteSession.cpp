#include "transport/RemoteSession.h"

#include "core/Logging.h"
#include "core/RandomInRange.h"
#include "platform/MonotonicClock.h"
#include "transport/AsioLibError.h"
#include "transport/CAsioStatistics.h"
#include "transport/Carrier.h"
#include "transport/PostHandler.h"
#include "transport/RemoteSessionManager.h"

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

template <class Hook>
Hook Copy(const Hook& hook)
{
    std::lock_guard held(HookLock());
    return hook;
}

} // namespace

RemoteSession::RemoteSession() : m_InstanceID(RemoteSessionManager::NextInstanceID())
{
    CAsioStatistics::GetInstance()->IncrementGauge(CAsioStatistics::Gauge_RemoteSessionCount);
}

RemoteSession::~RemoteSession()
{
    RemoteSessionManager::SessionDestroyed(
        CAsioStatistics::GetInstance()->DecrementGauge(CAsioStatistics::Gauge_RemoteSessionCount));
}

std::shared_ptr<Carrier> RemoteSession::GetCarrier(uint32_t selector) const
{
    if (selector < kCarrierIndexLimit)
        return GetCarrierByIndex(selector);
    return selector == kActiveCarrierSelector ? GetCarrierByIndex(kRouterSlot) : nullptr;
}

uint32_t RemoteSession::GetRouterCarrierType() const
{
    const std::shared_ptr<Carrier> router = GetCarrierByIndex(kRouterSlot);
    return router ? uint32_t(router->GetType()) : 0;
}

uint32_t RemoteSession::GetRemoteAddress(uint32_t selector) const
{
    const std::shared_ptr<Carrier> carrier = GetCarrier(selector);
    return carrier ? carrier->GetPeerAddress() : 0;
}

uint32_t RemoteSession::GetConnectionCount() const
{
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
        if (const std::shared_ptr<Carrier> carrier = GetCarrierByIndex(slot))
            count += uint32_t(carrier->GetConnectionCount());
    return count;
}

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
    if (!m_SessionID.compare_exchange_strong(id, fresh))
        return id;
    RemoteSessionManager::UpdateRemoteSessionMap(*this, RemoteSessionManager::SessionIDNumber{fresh});
    return fresh;
}

void RemoteSession::SendCmd(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                            uint32_t carrierSelector)
{
    if (const std::shared_ptr<Carrier> carrier = GetCarrier(carrierSelector))
        return carrier->SendCmd(command, std::move(completion), std::move(ackHandler));
    PostHandlers(completion, ackHandler, error::carrier_missing);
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
    RemoteSessionManager::UpdateRemoteSessionMap(*this, RemoteSessionManager::SessionIDNumber{number});
}

void RemoteSession::setClientID(uint32_t clientId)
{
    const uint32_t previous = m_ClientID.exchange(clientId);
    if (previous != 0)
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"RemoteSession[%1%]::setClientID(): ClientID %2% was already "
                                                        L"set, now %3%") %
                                             GetSessionKey() % previous % clientId);
    RemoteSessionManager::UpdateRemoteSessionMap(*this, RemoteSessionManager::ClientID{clientId});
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

} // namespace rdasiolib
