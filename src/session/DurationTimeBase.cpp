/*
 * Derives the current time from a stored time and the timer reading taken with it. The mutex keeps
 * that pair consistent, so Now never combines the time of one SetTime with the tick of another. A
 * timer must be set before SetTime, Now or GetMillisecondsUntilWrap is called, as they use it
 * unchecked.
 */
#include "session/DurationTimeBase.h"

#include "session/IDurationTimer.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include <limits>

namespace rdclientbase {

namespace {
// The largest tick, so that no reading can count as later than an unset base.
constexpr uint64_t kNoBaseTick = std::numeric_limits<uint64_t>::max();
}

void DurationTimeBase::Init(std::shared_ptr<IDurationTimer> timer)
{
    std::lock_guard lock(m_mutex);
    m_timer = std::move(timer);
    m_baseTime = boost::posix_time::not_a_date_time;
    m_baseTick = kNoBaseTick;
}

void DurationTimeBase::SetTime(const boost::posix_time::ptime& time)
{
    const uint64_t tick = m_timer->GetElapsedMilliseconds();
    std::lock_guard lock(m_mutex);
    m_baseTime = time;
    m_baseTick = tick;
}

boost::posix_time::ptime DurationTimeBase::Now() const
{
    const uint64_t tick = m_timer->GetElapsedMilliseconds();
    std::lock_guard lock(m_mutex);
    // The 64-bit count keeps "later" meaningful past the 49.7 days a 32-bit millisecond tick holds.
    if (m_baseTime.is_special() || tick <= m_baseTick)
        return boost::posix_time::not_a_date_time;
    // With a base of 12:00:00 at tick 5000, a reading of 7500 gives 12:00:02.5.
    return m_baseTime + boost::posix_time::milliseconds(static_cast<int64_t>(tick - m_baseTick));
}

void DurationTimeBase::Reset()
{
    std::lock_guard lock(m_mutex);
    m_baseTime = boost::posix_time::not_a_date_time;
    m_baseTick = kNoBaseTick;
}

uint32_t DurationTimeBase::GetMillisecondsUntilWrap() const
{
    return m_timer->GetMillisecondsUntilWrap();
}

} // namespace rdclientbase
