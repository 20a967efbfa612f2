// The local processes that follow the router time: each subscribed IPC connection gets the current
// router time at once and then every time that the router clock relays, as the router-time command
// (IPC control type 107, parameter 1 the time as text). The IPC server owns the one handle and
// passes it the subscription requests (type 106) and the loss of connections.
//
// A subscription belongs to its connection, not to the process ID that its peer announced: another
// local process could announce any ID and so take over or end a subscription that is not its own.
// Broadcasts go out in ascending order of the peers' process IDs as the kernel reports them.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class CProcessConnector;
} // namespace rdhelper

namespace rdnetwork {

class IRDClock;

class RDRouterClockSubscriptions {
public:
    // The subscription request's parameter 1.
    static constexpr uint8_t kRequestType = 106;
    static constexpr uint8_t kParamAction = 1;
    enum Action : uint32_t { ActionSubscribe = 0, ActionUnsubscribe = 1, ActionSendCurrentTime = 2 };

    class Impl : public std::enable_shared_from_this<Impl> {
    public:
        Impl() = default;
        ~Impl();
        Impl(const Impl&) = delete;
        Impl& operator=(const Impl&) = delete;

        void SetRouterClock(const std::shared_ptr<IRDClock>& clock);
        void Subscribe(const std::shared_ptr<rdhelper::CProcessConnector>& connector);
        void Unsubscribe(const std::shared_ptr<rdhelper::CProcessConnector>& connector);
        void SendCurrentTime(const std::shared_ptr<rdhelper::CProcessConnector>& connector);
        // The slot on the clock's time signal: the text goes out as it came.
        void BroadcastTime(const std::wstring& timeText);
        // Drops the entries whose connection has gone; in ascending order of process ID, then of
        // subscription.
        std::vector<std::shared_ptr<rdhelper::CProcessConnector>> GetLiveSubscribers();
        std::size_t GetSubscriberCount() const;
        // Empty without a clock or when it has gone.
        std::shared_ptr<IRDClock> GetRouterClock() const { return LockClock(); }

    private:
        struct Entry {
            int32_t processId;
            uint64_t sequence;
            std::weak_ptr<rdhelper::CProcessConnector> connector;
        };
        std::shared_ptr<IRDClock> LockClock() const;
        // Under m_subscribersLock.
        void Remove(const std::shared_ptr<rdhelper::CProcessConnector>& connector);

        // Written only by SetRouterClock, read by SendCurrentTime from other threads.
        mutable std::mutex m_clockLock;
        std::weak_ptr<IRDClock> m_routerClock;
        boost::signals2::scoped_connection m_clockConnection;

        mutable std::mutex m_subscribersLock;
        // Sorted by (processId, sequence).
        std::vector<Entry> m_subscribers;
        uint64_t m_nextSequence = 0;
    };

    RDRouterClockSubscriptions();
    ~RDRouterClockSubscriptions();
    RDRouterClockSubscriptions(const RDRouterClockSubscriptions&) = delete;
    RDRouterClockSubscriptions& operator=(const RDRouterClockSubscriptions&) = delete;

    // Possibly empty: then no time is relayed or sent.
    void SetRouterClock(const std::shared_ptr<IRDClock>& clock);
    // A connection that is subscribed already keeps its one entry.
    void Subscribe(const std::shared_ptr<rdhelper::CProcessConnector>& connector);
    void Unsubscribe(const std::shared_ptr<rdhelper::CProcessConnector>& connector);
    // Once, subscribed or not.
    void SendCurrentTime(const std::shared_ptr<rdhelper::CProcessConnector>& connector);
    // A type-106 request received on `connector`. A missing action, or one not 4 bytes long, is 0.
    void ReceiveRequest(const rdhelper::BCommand& request,
                        const std::shared_ptr<rdhelper::CProcessConnector>& connector);

    // The router-time command with that text.
    static rdhelper::BCommand MakeRouterTimeCommand(const std::wstring& timeText);

    const std::shared_ptr<Impl>& GetImpl() const { return m_impl; }

private:
    // The clock's signal holds the implementation too, so it may outlive the handle.
    const std::shared_ptr<Impl> m_impl;
    // Any local process can send requests of unknown actions as fast as it likes.
    rdhelper::LogRepeatLimiter m_logLimiter{[] { return std::wstring(L"RDRouterClockSubscriptions"); }};
};

} // namespace rdnetwork
