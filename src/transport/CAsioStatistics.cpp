#include "transport/CAsioStatistics.h"

namespace rdasiolib {

CAsioStatistics* CAsioStatistics::GetInstance()
{
    static CAsioStatistics instance;
    return &instance;
}

void CAsioStatistics::Increment(uint32_t gauge)
{
    if (gauge < kSlots)
        m_Gauges[gauge].fetch_add(1);
}

void CAsioStatistics::Decrement(uint32_t gauge)
{
    if (gauge < kSlots)
        m_Gauges[gauge].fetch_sub(1);
}

int64_t CAsioStatistics::Get(uint32_t gauge) const { return gauge < kSlots ? m_Gauges[gauge].load() : 0; }

void CAsioStatistics::Add(uint32_t counter, uint64_t amount)
{
    if (counter < kSlots && amount != 0)
        m_Counters[counter].fetch_add(amount);
}

uint64_t CAsioStatistics::GetCounter(uint32_t counter) const
{
    return counter < kSlots ? m_Counters[counter].load() : 0;
}

} // namespace rdasiolib
