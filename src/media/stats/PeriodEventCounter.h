// Counts events per period of ticks: the jitter buffer's arrival statistics count the packets put
// between every 10 playback requests. At the end of each period the count goes out on one signal
// and the events per tick on the other. The owner serialises every call, connecting included, so
// the slots are plain lists, called in the order they were connected: a period's end takes no lock
// and copies no shared state, which matters to a jitter buffer that ends one every 10 gets.
#pragma once

#include "media/stats/OptionalValue.h"

#include <cstdint>
#include <deque>
#include <functional>

namespace rdmultimedia {

class PeriodEventCounter {
public:
    using CountSlot = std::function<void(unsigned long)>;
    using RateSlot = std::function<void(OptionalValue<double>)>;

    // Sets the period and starts counting afresh.
    void Init(uint32_t period);
    void Clear();
    void OnEvent();
    void OnTick();

    void ConnectPeriodCount(CountSlot slot) { m_count.push_back(std::move(slot)); }
    void ConnectEventsPerTick(RateSlot slot) { m_rate.push_back(std::move(slot)); }

private:
    bool m_enabled = true;
    uint32_t m_period = 0;
    uint32_t m_ticks = 0;
    unsigned long m_events = 0;
    // A slot may connect others while it runs: a deque keeps the running one in place, and the
    // period's end calls only those connected before it.
    std::deque<CountSlot> m_count;
    std::deque<RateSlot> m_rate;
};

} // namespace rdmultimedia
