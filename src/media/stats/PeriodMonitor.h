// Watches the periods between the ticks of a clock-driven stage: every `period` ticks it logs how
// many ticks came and the shortest, mean and longest period between the ticks that carried a
// time, then starts afresh. The owner serialises the calls.
#pragma once

#include <cstdint>
#include <string>

namespace rdmultimedia {

class PeriodMonitor {
public:
    PeriodMonitor(const std::wstring& name, const std::wstring& logPrefix, int32_t periodTicks, int32_t checkTicks,
                  int32_t limit);

    // `time` in milliseconds; 0 means none: the tick is counted, not timed.
    void Tick(uint32_t number, uint64_t time);
    void SetName(const std::wstring& logPrefix) { m_Prefix = logPrefix; }

    uint32_t GetTicksInPeriod() const { return m_Ticks; }
    int32_t GetCheckTicks() const { return m_CheckTicks; }
    int32_t GetLimit() const { return m_Limit; }

private:
    const std::wstring m_Name;
    std::wstring m_Prefix;
    const int32_t m_PeriodTicks;
    const int32_t m_CheckTicks;
    const int32_t m_Limit;
    uint32_t m_Ticks = 0;
    uint64_t m_LastTime = 0;
    uint64_t m_Sum = 0;
    uint64_t m_Min = UINT64_MAX;
    uint64_t m_Max = 0;
    uint32_t m_Intervals = 0;
};

} // namespace rdmultimedia
