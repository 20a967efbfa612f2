// What users of the network side's clock see: the router's time, advanced locally, and ways to be
// told when it becomes known.
#pragma once

#include <boost/signals2/connection.hpp>

#include <functional>
#include <string>

namespace boost::posix_time {
class ptime;
}

namespace rdnetwork {

class IRDClock {
public:
    using TimeCallback = std::function<void(const boost::posix_time::ptime&)>;
    using TimeReceivedSlot = std::function<void(const std::wstring&)>;

    virtual ~IRDClock() = default;

    // Not-a-date-time while no time is known.
    virtual boost::posix_time::ptime GetTime() = 0;
    // Forgets the time and asks again.
    virtual void Resynchronize() = 0;
    // Called once: at once when the time is known or the clock is stopped, else when it arrives.
    virtual void SetTimeAvailableCallback(TimeCallback callback) = 0;
    // Every valid answer's text as the router sent it.
    virtual boost::signals2::connection ConnectTimeReceived(const TimeReceivedSlot& slot) = 0;
    virtual void Stop() = 0;
    virtual void Start() = 0;
};

} // namespace rdnetwork
