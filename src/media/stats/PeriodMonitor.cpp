#include "media/stats/PeriodMonitor.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdmultimedia {

PeriodMonitor::PeriodMonitor(const std::wstring& name, const std::wstring& logPrefix, int32_t periodTicks,
                             int32_t checkTicks, int32_t limit)
    : m_Name(name), m_Prefix(logPrefix), m_PeriodTicks(periodTicks), m_CheckTicks(checkTicks), m_Limit(limit)
{
}

void PeriodMonitor::Tick(uint32_t, uint64_t time)
{
    // A tick without a time is only counted.
    if (time != 0) {
        if (m_LastTime != 0 && time >= m_LastTime) {
            const uint64_t interval = time - m_LastTime;
            m_Sum += interval;
            m_Min = std::min(m_Min, interval);
            m_Max = std::max(m_Max, interval);
            ++m_Intervals;
        }
        m_LastTime = time;
    }
    if (m_PeriodTicks <= 0 || ++m_Ticks < uint32_t(m_PeriodTicks))
        return;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"%s%s: %d ticks, period min %d ms, mean %.2f ms, max %d ms") % m_Prefix % m_Name % m_Ticks %
               (m_Intervals ? m_Min : 0) % (m_Intervals ? double(m_Sum) / m_Intervals : 0.0) % m_Max);
    m_Ticks = 0;
    m_Sum = 0;
    m_Min = UINT64_MAX;
    m_Max = 0;
    m_Intervals = 0;
}

} // namespace rdmultimedia
