// The last router time received and the duration-clock reading at its receipt, from which the
// current router time is derived without asking the routers again. The IPC router clock and the
// network side keep one each; readers may be on any thread.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdclientbase {

class IDurationTimer;

class RouterTimeKeeper {
public:
    explicit RouterTimeKeeper(std::shared_ptr<IDurationTimer> clock);

    // Reads the clock first, then stores the time with that reading.
    void SetRouterTime(const boost::posix_time::ptime& routerTime);
    // The stored time advanced by the milliseconds since its receipt; not-a-date-time while none
    // is stored and within the millisecond of the receipt.
    boost::posix_time::ptime GetRouterTime() const;
    void Reset();

private:
    const std::shared_ptr<IDurationTimer> m_clock;
    mutable std::mutex m_mutex;
    boost::posix_time::ptime m_routerTime;
    uint64_t m_receiptTick;
};

} // namespace rdclientbase
