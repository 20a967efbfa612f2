// The secure connections of the process, for the secure network implementation: which connection
// carries a message to an ID, which one a received handshake or packet belongs to, and which one a
// new client hello creates. One connection may reach several IDs of its partner, and one ID may be
// reached by an incoming, an established and a pending connection at once. Connections tell the
// map of state changes through CallbackTrackHelper; those idle for five minutes are reset.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {
class RecurringTimer;
}

namespace rdencrypt {

class SecureNetwork;
class SecureNetworkConnection;
template <class Connection>
class RouteTable;
template <class Connection>
class ActivityTable;

class SecureNetworkConnectionMap : public std::enable_shared_from_this<SecureNetworkConnectionMap> {
public:
    using ConnectionPtr = std::shared_ptr<SecureNetworkConnection>;

    static constexpr uint64_t kIdleMilliseconds = 300000;
    static constexpr std::chrono::seconds kCleanupInterval{10};

    // The map with its clean-up timer started. The timer holds the map until it is stopped.
    static std::shared_ptr<SecureNetworkConnectionMap> Create();

    // The first connection number is random.
    SecureNetworkConnectionMap();
    virtual ~SecureNetworkConnectionMap();
    SecureNetworkConnectionMap(const SecureNetworkConnectionMap&) = delete;
    SecureNetworkConnectionMap& operator=(const SecureNetworkConnectionMap&) = delete;

    // Starts the recurring idle clean-up. Throws std::bad_weak_ptr unless owned by a shared pointer.
    virtual void Start();
    // The factory of new connections, called with the map's lock held.
    virtual ConnectionPtr CreateConnection(uint32_t remoteID, uint32_t connectionNumber, bool incoming);

    // The connection for sending to the ID; a new outgoing one is made and connected when the ID
    // has none (a closed map resets it at once and still returns it).
    ConnectionPtr GetOrCreateConnection(uint32_t id, const std::shared_ptr<SecureNetwork>& front);
    // A new incoming connection for a received client hello (reset at once by a closed map).
    ConnectionPtr CreateIncomingConnection(uint32_t senderID);
    // The established or incoming connection of the sender with this number; null otherwise and
    // once the map is closed.
    ConnectionPtr FindConnection(uint32_t senderID, uint32_t connectionNumber);
    // Re-indexes a connection after a state change: by the IDs it reaches now, which counts as a
    // use, or out of both tables when it was reset. A connection made before the last Clear is
    // ignored: that Clear dropped it for good, though its handshake may still end.
    void UpdateConnection(const ConnectionPtr& connection);

    // Closes the map for good and empties it; Clear empties it and leaves it open. The
    // connections are released, not reset.
    void Shutdown();
    void Clear();

    // For tests: the number the next connection gets. Like a Clear, it makes the map ignore the
    // connections it made before.
    void SetNextConnectionNumberForTesting(uint32_t number);

private:
    using Routes = RouteTable<SecureNetworkConnection>;
    using Activity = ActivityTable<SecureNetworkConnection>;

    // Under m_idMutex.
    ConnectionPtr NewConnection(uint32_t remoteID, bool incoming);
    bool MadeSinceClear(const SecureNetworkConnection& connection) const;
    void Touch(const ConnectionPtr& connection);
    void CleanUpIdle();

    // Guards the counters, the ID table and the closed flag. Taken before m_activityMutex and before a
    // connection's own lock (the factory, SetStateCallback and the state reads of UpdateConnection).
    std::mutex m_idMutex;
    // Guards the activity table; never held while m_idMutex is taken.
    std::mutex m_activityMutex;
    uint32_t m_nextConnectionNumber;
    // The connections made since the last Clear: numbers are consecutive, so they hold the
    // m_madeSinceClear numbers from m_firstNumberSinceClear on.
    uint32_t m_firstNumberSinceClear;
    uint64_t m_madeSinceClear = 0;
    std::unique_ptr<Routes> m_routes;
    std::unique_ptr<Activity> m_activity;
    bool m_closed = false;
    std::shared_ptr<rdhelper::RecurringTimer> m_cleanupTimer;
};

// The state callback of every connection the map makes: re-indexes the connection while the map
// still exists. Holding only a weak pointer, a connection never keeps the map alive.
void CallbackTrackHelper(const std::weak_ptr<SecureNetworkConnectionMap>& map,
                         const std::shared_ptr<SecureNetworkConnection>& connection);

} // namespace rdencrypt
