#include "media/stats/PeriodEventCounter.h"

namespace rdmultimedia {

void PeriodEventCounter::Init(uint32_t period)
{
    m_period = period;
    Clear();
}

void PeriodEventCounter::Clear()
{
    m_ticks = 0;
    m_events = 0;
}

void PeriodEventCounter::OnEvent()
{
    if (m_enabled)
        ++m_events;
}

void PeriodEventCounter::OnTick()
{
    if (!m_enabled)
        return;
    ++m_ticks;
    if (m_ticks < m_period)
        return;
    const unsigned long events = m_events;
    const OptionalValue<double> perTick =
        m_ticks == 0 ? OptionalValue<double>() : OptionalValue<double>(double(events) / double(m_ticks));
    Clear();
    for (std::size_t i = 0, n = m_count.size(); i < n; ++i)
        m_count[i](events);
    for (std::size_t i = 0, n = m_rate.size(); i < n; ++i)
        m_rate[i](perTick);
}

} // namespace rdmultimedia
