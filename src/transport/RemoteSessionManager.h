// The process-wide register of remote sessions. Every session registers itself when it is made and
// leaves when its last carrier has gone; the transport finds sessions here by session ID or by the
// partner's client ID, the accept server asks whether a peer already has a session, and the network
// layer ends every session when it goes offline. It has no object: all state is static.
#pragma once

#include "platform/MonotonicClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rdasiolib {

class RemoteSession;

class RemoteSessionManager {
public:
    using SessionPtr = std::shared_ptr<RemoteSession>;

    // How long ClearAllRemoteSessions waits for the sessions to go before it ends them at once.
    static constexpr std::chrono::milliseconds kClearTimeout{2000};

    // The keys by which an entry is re-indexed when the session learns them.
    struct ClientID {
        uint32_t value;
    };
    struct SessionIDNumber {
        uint32_t value;
    };

    // A second registration of the same session is ignored.
    static void AddRemoteSession(const SessionPtr& session);
    // Nothing when the session is not registered.
    static void RemoveRemoteSession(const SessionPtr& session);
    static void UpdateRemoteSessionMap(const RemoteSession& session, ClientID clientId);
    static void UpdateRemoteSessionMap(const RemoteSession& session, SessionIDNumber number);

    // None for 0.
    static SessionPtr FindBySessionID(uint32_t number);
    // The first incoming session of the client with that type, other than the one to skip.
    static SessionPtr FindIncomingByClientID(uint32_t clientId, uint32_t sessionType, const RemoteSession* skip);
    // Whether a session's Router carrier has that type number (1 TCP, 2 HTTP) and that peer
    // address (first group in the high byte).
    static bool HasSessionFrom(uint32_t address, uint32_t carrierType);
    // Incoming sessions not yet ended whose Router carrier has that type and peer address and
    // whose peer has not identified itself.
    static uint32_t CountUnidentifiedFrom(uint32_t address, uint32_t carrierType);
    // Incoming sessions not yet ended whose Router carrier has that type and peer address and
    // which have no connection now, identified or not.
    static uint32_t CountWaitingFrom(uint32_t address, uint32_t carrierType);
    static std::vector<SessionPtr> Snapshot();

    // Ends every session but the outgoing main keep-alive ones and waits until they are destroyed;
    // after kClearTimeout it ends those left at once and returns without waiting further. Blocks.
    static void ClearAllRemoteSessions();
    // Told by every session's destructor with the number of live sessions left.
    static void SessionDestroyed(int64_t liveSessions);
    static void ResetClearing();
    static bool IsClearing();

    // 1 for the first session of the process.
    static uint64_t NextInstanceID();

    // Waits until done() holds or the deadline passes, with the lock released meanwhile; answers
    // done() at the end. The default is WaitOnCondition; tests put in a wait that moves a manual
    // clock instead of sleeping, or that watches the real one. Empty restores the default.
    using ClearWait = std::function<bool(std::unique_lock<std::mutex>& lock, rdplatform::MonotonicClock::time_point deadline,
                                         const std::function<bool()>& done)>;
    static void SetClearWaitForTesting(ClearWait wait);
    // The wait on the condition that the last destroyed session signals.
    static bool WaitOnCondition(std::unique_lock<std::mutex>& lock, rdplatform::MonotonicClock::time_point deadline,
                                const std::function<bool()>& done);
};

} // namespace rdasiolib
