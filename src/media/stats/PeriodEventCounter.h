// Counts events per period of ticks: the jitter buffer's arrival statistics count the packets put
// between every 10 playback requests. At the end of each period the count goes out on one signal
// and the events per tick on the other.
#pragma once

#include "media/stats/OptionalValue.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>

namespace rdmultimedia {

class PeriodEventCounter {
public:
    using CountSignal = boost::signals2::signal<void(unsigned long)>;
    using RateSignal = boost::signals2::signal<void(OptionalValue<double>)>;

    // Sets the period and starts counting afresh.
    void Init(uint32_t period);
    void Clear();
    void OnEvent();
    void OnTick();

    boost::signals2::connection ConnectPeriodCount(const CountSignal::slot_type& slot) { return m_count.connect(slot); }
    boost::signals2::connection ConnectEventsPerTick(const RateSignal::slot_type& slot) { return m_rate.connect(slot); }

private:
    bool m_enabled = true;
    uint32_t m_period = 0;
    uint32_t m_ticks = 0;
    unsigned long m_events = 0;
    CountSignal m_count;
    RateSignal m_rate;
};

} // namespace rdmultimedia
