// Counts events between ticks and, every N ticks, tells its slots how many events the window
// held and the average per tick. The voice arrival statistics count a packet as an event and
// tick once per take, with a period of 10.
#pragma once

#include "media/stats/OptionalValue.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>

namespace rdmultimedia {

class PeriodicCountSignal : public boost::signals2::signal<void(unsigned long)> {
public:
    using AverageSignal = boost::signals2::signal<void(OptionalValue<double>)>;

    // A period of 0 or less never closes a window by ticking.
    void SetPeriod(int32_t period)
    {
        m_period = period;
        Reset();
    }
    int32_t GetPeriod() const { return m_period; }
    void Reset() { m_ticks = m_events = 0; }
    void CountEvent() { ++m_events; }
    void Tick()
    {
        if (++m_ticks == uint32_t(m_period) && m_period > 0)
            Flush();
    }
    // The window's count, and its average per tick (empty without a tick); then a new window.
    void Flush()
    {
        const uint32_t events = m_events;
        const uint32_t ticks = m_ticks;
        Reset();
        (*this)(events);
        m_average(ticks != 0 ? OptionalValue<double>(double(events) / ticks) : OptionalValue<double>());
    }

    AverageSignal& Average() { return m_average; }
    uint32_t GetTicks() const { return m_ticks; }
    uint32_t GetEvents() const { return m_events; }

private:
    AverageSignal m_average;
    int32_t m_period = 0;
    uint32_t m_ticks = 0;
    uint32_t m_events = 0;
};

} // namespace rdmultimedia
