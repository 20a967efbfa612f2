#include "session/RouterTimeKeeper.h"

#include "session/IDurationTimer.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include <limits>

namespace rdclientbase {

namespace {
constexpr uint64_t kNoTick = std::numeric_limits<uint64_t>::max();
}

RouterTimeKeeper::RouterTimeKeeper(std::shared_ptr<IDurationTimer> clock)
    : m_clock(std::move(clock)), m_routerTime(boost::posix_time::not_a_date_time), m_receiptTick(kNoTick)
{
}

void RouterTimeKeeper::SetRouterTime(const boost::posix_time::ptime& routerTime)
{
    const uint64_t tick = m_clock->GetMilliseconds();
    std::lock_guard lock(m_mutex);
    m_routerTime = routerTime;
    m_receiptTick = tick;
}

boost::posix_time::ptime RouterTimeKeeper::GetRouterTime() const
{
    const uint64_t now = m_clock->GetMilliseconds();
    std::lock_guard lock(m_mutex);
    // The 64-bit count keeps "later" meaningful past the 49.7 days a 32-bit millisecond tick holds.
    if (m_routerTime.is_special() || now <= m_receiptTick)
        return boost::posix_time::not_a_date_time;
    return m_routerTime + boost::posix_time::milliseconds(static_cast<int64_t>(now - m_receiptTick));
}

void RouterTimeKeeper::Reset()
{
    std::lock_guard lock(m_mutex);
    m_routerTime = boost::posix_time::not_a_date_time;
    m_receiptTick = kNoTick;
}

} // namespace rdclientbase
