#include "transport/RemoteSessionManager.h"

#include "core/Logging.h"
#include "transport/CAsioStatistics.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include <atomic>
#include <condition_variable>
#include <iterator>

namespace rdasiolib {

namespace {

namespace bmi = boost::multi_index;

struct RemoteSessionEntry {
    RemoteSessionManager::SessionPtr session;
    uint64_t instanceId;
    uint32_t clientId;
    uint32_t sessionIdNumber;
};

struct ByInstanceID {};
struct BySessionID {};
struct BySessionIDHash {};
struct ByClientID {};
struct ByClientIDHash {};

using SessionMap = bmi::multi_index_container<
    RemoteSessionEntry,
    bmi::indexed_by<
        bmi::hashed_unique<bmi::tag<ByInstanceID>, bmi::member<RemoteSessionEntry, uint64_t, &RemoteSessionEntry::instanceId>>,
        bmi::ordered_non_unique<bmi::tag<BySessionID>,
                                bmi::member<RemoteSessionEntry, uint32_t, &RemoteSessionEntry::sessionIdNumber>>,
        bmi::ordered_non_unique<bmi::tag<ByClientID>, bmi::member<RemoteSessionEntry, uint32_t, &RemoteSessionEntry::clientId>>,
        // Beside the ordered index: a lookup by session ID costs one bucket, not a walk down the
        // tree. The ordered index still decides between sessions that share a number.
        bmi::hashed_non_unique<bmi::tag<BySessionIDHash>,
                               bmi::member<RemoteSessionEntry, uint32_t, &RemoteSessionEntry::sessionIdNumber>>,
        // The same for client IDs: the ordered index keeps the order among sessions of one client.
        bmi::hashed_non_unique<bmi::tag<ByClientIDHash>,
                               bmi::member<RemoteSessionEntry, uint32_t, &RemoteSessionEntry::clientId>>>>;

struct Register {
    Register()
    {
        sessions.get<ByInstanceID>().max_load_factor(1.0f);
        sessions.get<BySessionIDHash>().max_load_factor(1.0f);
        sessions.get<ByClientIDHash>().max_load_factor(1.0f);
    }

    std::mutex mapLock;
    SessionMap sessions;
    std::atomic<bool> clearing{false};
    std::condition_variable cleared;
    std::mutex clearLock;
    uint32_t ignoredCount = 0;  // guarded by clearLock
    std::atomic<uint64_t> instanceCounter{0};
    RemoteSessionManager::ClearWait wait;  // guarded by clearLock
};

// Never destroyed: sessions still registered at exit would otherwise report their destruction
// to a register that is already gone.
Register& SessionList()
{
    static Register* state = new Register;
    return *state;
}

CAsioStatistics& ManagerStatistics()
{
    return *CAsioStatistics::GetInstance();
}

int64_t LiveSessions()
{
    return ManagerStatistics().GetGauge(CAsioStatistics::Gauge_RemoteSessionCount);
}

bool IsOutgoingMainKeepAlive(const RemoteSession& session)
{
    return session.GetDirection() == RemoteSession::Dir_Outgoing &&
           session.GetSessionType() == RemoteSession::SessionType_MainKeepAliveConnection;
}

template <class Assign>
void Update(const RemoteSession& session, Assign assign)
{
    Register& state = SessionList();
    const uint64_t instanceId = session.GetInstanceID();
    std::lock_guard held(state.mapLock);
    auto& byInstance = state.sessions.get<ByInstanceID>();
    const auto found = byInstance.find(instanceId);
    if (found == byInstance.end()) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"RemoteSessionManager::UpdateRemoteSessionMap(): RemoteSession %1% not found") % instanceId);
        return;
    }
    byInstance.modify(found, assign);
}

// Under the clear lock; what is left alone is not waited for.
bool AllEnded(const Register& state)
{
    return LiveSessions() <= int64_t(state.ignoredCount);
}

// After the time-out: every session still registered that is not left alone ends at once.
void EndRemaining(Register& state)
{
    std::vector<RemoteSessionManager::SessionPtr> remaining;
    {
        std::lock_guard held(state.mapLock);
        for (const RemoteSessionEntry& entry : state.sessions)
            if (!IsOutgoingMainKeepAlive(*entry.session))
                remaining.push_back(entry.session);
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions(): Timeout, %1% RemoteSessions left after %2% "
                          L"seconds") %
               remaining.size() %
               std::chrono::duration_cast<std::chrono::seconds>(RemoteSessionManager::kClearTimeout).count());
    for (const RemoteSessionManager::SessionPtr& session : remaining)
        session->EndAllCarriers(true);
}

} // namespace

void RemoteSessionManager::AddRemoteSession(const SessionPtr& session)
{
    Register& state = SessionList();
    std::lock_guard held(state.mapLock);
    const RemoteSessionEntry entry{session, session->GetInstanceID(), session->GetClientID(),
                                   session->GetCurrentSessionID()};
    if (state.sessions.insert(entry).second)
        ManagerStatistics().IncrementGauge(CAsioStatistics::Gauge_RemoteSessionListSize);
}

void RemoteSessionManager::RemoveRemoteSession(const SessionPtr& session)
{
    Register& state = SessionList();
    SessionPtr removed;  // released after the lock: a destruction must not run under it
    {
        std::lock_guard held(state.mapLock);
        auto& byInstance = state.sessions.get<ByInstanceID>();
        const auto found = byInstance.find(session->GetInstanceID());
        if (found == byInstance.end())
            return;
        removed = found->session;
        byInstance.erase(found);
    }
    ManagerStatistics().DecrementGauge(CAsioStatistics::Gauge_RemoteSessionListSize);
}

void RemoteSessionManager::UpdateRemoteSessionMap(const RemoteSession& session, ClientID clientId)
{
    Update(session, [clientId](RemoteSessionEntry& entry) { entry.clientId = clientId.value; });
}

void RemoteSessionManager::UpdateRemoteSessionMap(const RemoteSession& session, SessionIDNumber number)
{
    Update(session, [number](RemoteSessionEntry& entry) { entry.sessionIdNumber = number.value; });
}

RemoteSessionManager::SessionPtr RemoteSessionManager::FindBySessionID(uint32_t number)
{
    if (number == 0)
        return nullptr;
    Register& state = SessionList();
    std::lock_guard held(state.mapLock);
    const auto [begin, end] = state.sessions.get<BySessionIDHash>().equal_range(number);
    if (begin == end)
        return nullptr;
    if (std::next(begin) == end)
        return begin->session;
    // Several sessions carry the number: the first in the ordered index answers, as it always has.
    return state.sessions.get<BySessionID>().lower_bound(number)->session;
}

RemoteSessionManager::SessionPtr RemoteSessionManager::FindIncomingByClientID(uint32_t clientId, uint32_t sessionType,
                                                                              const RemoteSession* skip)
{
    Register& state = SessionList();
    std::lock_guard held(state.mapLock);
    const auto matches = [&](const RemoteSessionEntry& entry) {
        const RemoteSession& session = *entry.session;
        return session.GetSessionType() == sessionType && session.GetDirection() == RemoteSession::Dir_Incoming &&
               &session != skip;
    };
    const auto [hashBegin, hashEnd] = state.sessions.get<ByClientIDHash>().equal_range(clientId);
    if (hashBegin == hashEnd)
        return nullptr;
    if (std::next(hashBegin) == hashEnd)
        return matches(*hashBegin) ? hashBegin->session : nullptr;
    // Several sessions of the client: the first in the ordered index answers.
    const auto [begin, end] = state.sessions.get<ByClientID>().equal_range(clientId);
    for (auto it = begin; it != end; ++it)
        if (matches(*it))
            return it->session;
    return nullptr;
}

bool RemoteSessionManager::HasSessionFrom(uint32_t address, uint32_t carrierType)
{
    Register& state = SessionList();
    std::lock_guard held(state.mapLock);
    for (const RemoteSessionEntry& entry : state.sessions)
        if (entry.session->GetRouterCarrierType() == carrierType &&
            entry.session->GetRemoteAddress(RemoteSession::kRouterSlot) == address)
            return true;
    return false;
}

uint32_t RemoteSessionManager::CountUnidentifiedFrom(uint32_t address, uint32_t carrierType)
{
    Register& state = SessionList();
    std::lock_guard held(state.mapLock);
    uint32_t count = 0;
    for (const RemoteSessionEntry& entry : state.sessions) {
        const RemoteSession& session = *entry.session;
        if (session.GetDirection() == RemoteSession::Dir_Incoming && !session.IsEnded() &&
            !session.IsPartnerIdentified() && session.GetRouterCarrierType() == carrierType &&
            session.GetRemoteAddress(RemoteSession::kRouterSlot) == address)
            ++count;
    }
    return count;
}

uint32_t RemoteSessionManager::CountWaitingFrom(uint32_t address, uint32_t carrierType)
{
    // The connection counts take the carriers' locks, so they are read outside the register's.
    uint32_t count = 0;
    for (const SessionPtr& session : Snapshot())
        if (session->GetDirection() == RemoteSession::Dir_Incoming && !session->IsEnded() &&
            session->GetRouterCarrierType() == carrierType &&
            session->GetRemoteAddress(RemoteSession::kRouterSlot) == address && session->GetConnectionCount() == 0)
            ++count;
    return count;
}

std::vector<RemoteSessionManager::SessionPtr> RemoteSessionManager::Snapshot()
{
    Register& state = SessionList();
    std::lock_guard held(state.mapLock);
    std::vector<SessionPtr> sessions;
    sessions.reserve(state.sessions.size());
    for (const RemoteSessionEntry& entry : state.sessions)
        sessions.push_back(entry.session);
    return sessions;
}

void RemoteSessionManager::ClearAllRemoteSessions()
{
    Register& state = SessionList();
    std::unique_lock clearHeld(state.clearLock);
    state.clearing = true;
    state.ignoredCount = 0;
    std::vector<SessionPtr> sessions = Snapshot();
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions(): RemoteSession Count: %1%") % sessions.size());
    if (sessions.empty())
        return;

    bool askedAny = false;
    for (const SessionPtr& session : sessions) {
        if (IsOutgoingMainKeepAlive(*session)) {
            ++state.ignoredCount;
            continue;
        }
        // An outgoing session reads on so that it sees its partner's answer to the end.
        if (session->GetDirection() == RemoteSession::Dir_Outgoing && session->GetConnectionCount() != 0)
            if (const std::shared_ptr<Carrier> active = session->GetCarrier(RemoteSession::kActiveCarrierSelector))
                active->StartReading();
        session->Disconnect(0);
        askedAny = true;
    }
    const uint32_t ignored = state.ignoredCount;
    clearHeld.unlock();
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions: ignoring %1% outgoing keep-alive sessions") %
               ignored);
    sessions.clear();  // the sessions may be destroyed from here on
    if (!askedAny) {
        RD_LOG(rdhelper::LogLevel::Verbose, L"RemoteSessionManager::ClearAllRemoteSessions: no sessions to wait for");
        return;
    }

    clearHeld.lock();
    const uint64_t start = rdplatform::MonotonicClock::NowMilliseconds();
    const auto deadline = rdplatform::MonotonicClock::now() + kClearTimeout;
    const ClearWait wait = state.wait ? state.wait : ClearWait(&RemoteSessionManager::WaitOnCondition);
    if (!wait(clearHeld, deadline, [&state] { return AllEnded(state); })) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions(): timeout after %1%ms, "
                              L"RemoteSessionCount=%2%, RemoteSessionSignalCount=%3%") %
                   (rdplatform::MonotonicClock::NowMilliseconds() - start) % LiveSessions() % state.ignoredCount);
        clearHeld.unlock();
        EndRemaining(state);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions(): Waited %1%ms") %
                                         (rdplatform::MonotonicClock::NowMilliseconds() - start));
}

void RemoteSessionManager::SessionDestroyed(int64_t liveSessions)
{
    Register& state = SessionList();
    if (!state.clearing)
        return;
    std::lock_guard held(state.clearLock);
    if (liveSessions == int64_t(state.ignoredCount))
        state.cleared.notify_all();
}

void RemoteSessionManager::ResetClearing()
{
    SessionList().clearing = false;
}

bool RemoteSessionManager::IsClearing()
{
    return SessionList().clearing;
}

uint64_t RemoteSessionManager::NextInstanceID()
{
    return SessionList().instanceCounter.fetch_add(1) + 1;
}

bool RemoteSessionManager::WaitOnCondition(std::unique_lock<std::mutex>& lock,
                                           rdplatform::MonotonicClock::time_point deadline,
                                           const std::function<bool()>& done)
{
    return SessionList().cleared.wait_until(lock, deadline, done);
}

void RemoteSessionManager::SetClearWaitForTesting(ClearWait wait)
{
    Register& state = SessionList();
    std::lock_guard held(state.clearLock);
    state.wait = std::move(wait);
}

} // namespace rdasiolib
