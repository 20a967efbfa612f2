// How regularly the jitter buffer is asked for frames: the period between two takes, per take and
// averaged over groups of 10, in milliseconds, for the buffer's statistics block. Used under the
// jitter buffer's lock.
#pragma once

#include "media/pipeline/PeriodicStopWatch.h"

#include <cstdint>
#include <string>

namespace rdmultimedia {

class ConsumptionPeriodStatistics {
public:
    static constexpr uint32_t kTakesAveraged = 10;

    ConsumptionPeriodStatistics();

    // Windows of `window` periods per take and window / 10 (rounded up) averaged periods.
    void Configure(uint32_t window);
    void RecordTake(uint64_t timeMicroseconds);
    void Clear();
    void LogBlock(const std::wstring& prefix) const;

    const PeriodicStopWatch& PerTake() const { return m_perTake; }
    const PeriodicStopWatch& PerTenTakes() const { return m_perTenTakes; }

private:
    PeriodicStopWatch m_perTake;
    PeriodicStopWatch m_perTenTakes;
};

} // namespace rdmultimedia
