#include "core/CEvent.h"

#include <algorithm>

namespace rdhelper {

namespace {

// Keeps now + timeout inside the clock's range; a longer wait is as good as none.
constexpr std::chrono::hours LongestTimeout{24 * 365 * 100};

} // namespace

int32_t CEvent::Wait(Timeout timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        timeout ? Clock::now() + std::min<std::chrono::microseconds>(*timeout, LongestTimeout) : Clock::time_point{};

    std::unique_lock<std::mutex> lock(m_lock);
    int32_t result = m_value;
    while (result == 0) {
        if (!timeout)
            m_condition.wait(lock);
        else if (m_condition.wait_until(lock, deadline) == std::cv_status::timeout && m_value == 0)
            m_value = TimedOut;
        result = m_value;
    }
    if (m_autoReset)
        m_value = 0;
    return result;
}

void CEvent::Set(int32_t value, bool all)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_value = value;
    if (all)
        m_condition.notify_all();
    else
        m_condition.notify_one();
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_value = 0;
}

void CEvent::ClearIf(int32_t mask)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_value & mask)
        m_value = 0;
}

int32_t CEvent::Get() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_value;
}

} // namespace rdhelper
