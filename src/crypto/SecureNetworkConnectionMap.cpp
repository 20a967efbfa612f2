/*
 * Hands out one connection per send target or client hello and keeps two tables about them: routes
 * by ID under m_idMutex and last use under m_activityMutex. A new connection is indexed under the
 * ID it was made for, and its state callback then leads through CallbackTrackHelper to
 * UpdateConnection, which indexes it by the IDs it reaches or drops it after a reset. The
 * recurring timer resets idle connections, which leave the tables by that same path. Because a
 * reset calls back into the map, Reset and Connect are called with neither mutex held.
 */
#include "crypto/SecureNetworkConnectionMap.h"

#include "core/Logging.h"
#include "core/RecurringTimer.h"
#include "crypto/RandomBytes.h"
#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkConnectionMapTables.h"
#include "platform/MonotonicClock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace rdencrypt {

namespace {

uint32_t RandomConnectionNumber()
{
    uint32_t number = 0;
    FillRandomBytes(&number, sizeof(number));
    return number;
}

uint64_t Now()
{
    return rdplatform::MonotonicClock::NowMilliseconds();
}

} // namespace

// Start runs after make_shared because shared_from_this needs an owning shared pointer, which does
// not exist yet inside the constructor.
std::shared_ptr<SecureNetworkConnectionMap> SecureNetworkConnectionMap::Create()
{
    auto map = std::make_shared<SecureNetworkConnectionMap>();
    map->Start();
    return map;
}

// m_nextConnectionNumber is declared before m_firstNumberSinceClear and so is initialised first;
// swapping the declarations would copy an unset value.
SecureNetworkConnectionMap::SecureNetworkConnectionMap()
    : m_nextConnectionNumber(RandomConnectionNumber()),
      m_firstNumberSinceClear(m_nextConnectionNumber),
      m_routes(std::make_unique<Routes>()),
      m_activity(std::make_unique<Activity>())
{
}

SecureNetworkConnectionMap::~SecureNetworkConnectionMap() = default;

void SecureNetworkConnectionMap::Start()
{
    std::shared_ptr<SecureNetworkConnectionMap> self = shared_from_this();
    m_cleanupTimer = rdhelper::RecurringTimer::Create([self] { self->CleanUpIdle(); }, kCleanupInterval, true);
}

SecureNetworkConnectionMap::ConnectionPtr SecureNetworkConnectionMap::CreateConnection(uint32_t remoteID,
                                                                                       uint32_t connectionNumber,
                                                                                       bool incoming)
{
    return std::make_shared<SecureNetworkConnection>(remoteID, connectionNumber, incoming);
}

SecureNetworkConnectionMap::ConnectionPtr SecureNetworkConnectionMap::NewConnection(uint32_t remoteID, bool incoming)
{
    std::weak_ptr<SecureNetworkConnectionMap> self = shared_from_this();
    // The number is used up under m_idMutex and wraps from 0xFFFFFFFF to 0; MadeSinceClear relies
    // on there being no gaps.
    ConnectionPtr connection = CreateConnection(remoteID, m_nextConnectionNumber++, incoming);
    ++m_madeSinceClear;
    connection->SetStateCallback(
        [self](const std::shared_ptr<SecureNetworkConnection>& changed) { CallbackTrackHelper(self, changed); });
    return connection;
}

// Unsigned subtraction keeps the test right across the wrap. With a first number of 0xFFFFFFFE and
// three made, number 0 gives 2, which is below 3 and accepted; the older 0xFFFFFFFD gives
// 0xFFFFFFFF and is refused.
bool SecureNetworkConnectionMap::MadeSinceClear(const SecureNetworkConnection& connection) const
{
    // Past 2^32 connections every number is a recent one.
    return uint32_t(connection.GetConnectionNumber() - m_firstNumberSinceClear) < m_madeSinceClear;
}

void SecureNetworkConnectionMap::Touch(const ConnectionPtr& connection)
{
    // FindConnection passes its result on unchecked, so a miss arrives here as null.
    if (!connection)
        return;
    std::lock_guard lock(m_activityMutex);
    m_activity->Touch(connection, Now());
}

SecureNetworkConnectionMap::ConnectionPtr
SecureNetworkConnectionMap::GetOrCreateConnection(uint32_t id, const std::shared_ptr<SecureNetwork>& front)
{
    ConnectionPtr connection;
    // Declared outside the lock's scope so that a displaced connection, if this is its last
    // reference, is destroyed after m_idMutex is released.
    ConnectionPtr replaced;
    bool created = false;
    bool closed = false;
    {
        std::lock_guard lock(m_idMutex);
        closed = m_closed;
        // Lookup and Add share one lock, so two threads sending to the same new ID end up with one
        // connection.
        connection = m_routes->ForSending(id);
        if (!connection) {
            connection = NewConnection(id, false);
            replaced = m_routes->Add(id, connection, Routes::Field::Pending);
            created = true;
        }
    }
    // Comes before Connect or Reset: a reset removes the activity record, and touching afterwards
    // would put the dead connection back.
    Touch(connection);
    if (created) {
        if (closed)
            connection->Reset();
        else
            connection->Connect(front);
    }
    return connection;
}

SecureNetworkConnectionMap::ConnectionPtr SecureNetworkConnectionMap::CreateIncomingConnection(uint32_t senderID)
{
    ConnectionPtr connection;
    ConnectionPtr replaced;
    bool closed = false;
    {
        std::lock_guard lock(m_idMutex);
        connection = NewConnection(senderID, true);
        replaced = m_routes->Add(senderID, connection, Routes::Field::Incoming);
        // Takes m_activityMutex while m_idMutex is held, which is the permitted order.
        Touch(connection);
        closed = m_closed;
    }
    if (closed)
        connection->Reset();
    return connection;
}

SecureNetworkConnectionMap::ConnectionPtr SecureNetworkConnectionMap::FindConnection(uint32_t senderID,
                                                                                     uint32_t connectionNumber)
{
    ConnectionPtr connection;
    {
        std::lock_guard lock(m_idMutex);
        if (m_closed)
            return nullptr;
        connection = m_routes->Find(senderID, connectionNumber);
    }
    Touch(connection);
    return connection;
}

void SecureNetworkConnectionMap::UpdateConnection(const ConnectionPtr& connection)
{
    if (!connection)
        return;
    bool reset = false;
    bool indexed = false;
    std::vector<ConnectionPtr> replaced;
    {
        // State and IDs are read under the lock: a report read before a reset that then took the
        // lock after the reset's own report would put the reset connection back under its IDs.
        std::lock_guard lock(m_idMutex);
        // A handshake that ran across a Clear would otherwise bring its connection back.
        if (!MadeSinceClear(*connection))
            return;
        // IDs are read before the state, so a reset between the two reads shows up as state 0 and
        // the IDs are discarded.
        std::vector<uint32_t> ids = connection->GetReachableIDs();
        reset = connection->GetState() == SecureNetworkConnection::StateNotConnected;
        if (reset)
            ids.clear();
        std::sort(ids.begin(), ids.end());
        replaced = m_routes->Update(connection, connection->IsIncoming(), ids);
        indexed = !ids.empty();
    }
    // Whatever the ID table holds has an activity record, or the idle clean-up would never reset it.
    std::lock_guard lock(m_activityMutex);
    // A connection that is neither reset nor reaching any ID yet keeps its activity record
    // unchanged.
    if (reset)
        m_activity->Remove(connection);
    else if (indexed)
        m_activity->Touch(connection, Now());
}

void CallbackTrackHelper(const std::weak_ptr<SecureNetworkConnectionMap>& map,
                         const std::shared_ptr<SecureNetworkConnection>& connection)
{
    // The locked pointer keeps the map alive until UpdateConnection returns.
    if (std::shared_ptr<SecureNetworkConnectionMap> owner = map.lock())
        owner->UpdateConnection(connection);
    else
        RD_LOG(rdhelper::LogLevel::Error,
               std::wstring(L"CallbackTrackHelper: SecureNetworkConnection Update with non existing Connection map!"));
}

void SecureNetworkConnectionMap::CleanUpIdle()
{
    const uint64_t now = Now();
    // Guards the unsigned subtraction below: at 120000 ms, taking off 300000 would wrap to a huge
    // cutoff and make every connection look idle. At 1000000 ms the cutoff is 700000.
    if (now < kIdleMilliseconds)
        return;
    // Filled under the lock but reset after it, since each reset re-enters UpdateConnection, which
    // locks both mutexes.
    std::vector<ConnectionPtr> idle;
    {
        std::lock_guard lock(m_activityMutex);
        idle = m_activity->TakeIdleBefore(now - kIdleMilliseconds);
    }
    // Each reset reports state 0, and UpdateConnection then drops the connection from the ID table.
    for (const ConnectionPtr& connection : idle)
        connection->Reset();
}

void SecureNetworkConnectionMap::Shutdown()
{
    {
        std::lock_guard idLock(m_idMutex);
        std::lock_guard activityLock(m_activityMutex);
        // Set before Clear, so a connection made before this point is dropped by the Clear and one
        // made later sees the flag and is reset. The locks are released first because Clear takes
        // them again.
        m_closed = true;
    }
    Clear();
}

void SecureNetworkConnectionMap::Clear()
{
    // The old tables go after the locks, so that no connection is destroyed under them.
    auto routes = std::make_unique<Routes>();
    auto activity = std::make_unique<Activity>();
    {
        std::lock_guard lock(m_idMutex);
        m_routes.swap(routes);
        // Numbering continues while the window restarts empty. If 100 to 104 were made, the window
        // now starts at 105, and a late callback from 103 is ignored.
        m_firstNumberSinceClear = m_nextConnectionNumber;
        m_madeSinceClear = 0;
    }
    {
        std::lock_guard lock(m_activityMutex);
        m_activity.swap(activity);
    }
}

// Moves the number window only; both tables keep their entries. Starting at 0xFFFFFFFF makes the
// second connection wrap to 0.
void SecureNetworkConnectionMap::SetNextConnectionNumberForTesting(uint32_t number)
{
    std::lock_guard lock(m_idMutex);
    m_nextConnectionNumber = number;
    m_firstNumberSinceClear = number;
    m_madeSinceClear = 0;
}

} // namespace rdencrypt
