// The network side's list of local processes that follow the router time: each gets the router
// time as an IPC control command whenever the router clock reports one, and a new subscriber gets
// the current one at once when it is known.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <mutex>

namespace rdnetwork {

class RDRouterClockSubscriptions {
public:
    // The router clock's current time; not-a-date-time while it knows none.
    using CurrentTime = std::function<boost::posix_time::ptime()>;

    explicit RDRouterClockSubscriptions(CurrentTime currentTime);

    // Process types, one bit each, as the IPC link addresses them.
    void Subscribe(uint32_t processTypes);
    void Unsubscribe(uint32_t processTypes);
    uint32_t GetSubscribers() const;

    // Sends a valid time to every subscriber.
    void OnRouterTime(const boost::posix_time::ptime& time);

private:
    static void Send(const boost::posix_time::ptime& time, uint32_t destinationMask);

    const CurrentTime m_currentTime;
    mutable std::mutex m_mutex;
    uint32_t m_subscribers = 0;
};

} // namespace rdnetwork
