// Measures the time between successive time-stamped ticks and publishes the periods, in a chosen
// unit and optionally averaged over a fixed number of ticks, into period statistics with a
// histogram: the voice playback keeps one that publishes every tick and one averaging over 10.
#pragma once

#include "media/pipeline/PCMAudioDataReframeFilter.h"
#include "media/stats/PeriodStatistics.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class PeriodicStopWatch {
public:
    PeriodicStopWatch() = default;
    PeriodicStopWatch(const PeriodicStopWatch&) = delete;
    PeriodicStopWatch& operator=(const PeriodicStopWatch&) = delete;

    // Publishes once every `period` ticks into a window of ceil(span / period) values.
    void Configure(uint32_t period, uint32_t span);
    void SetAveraging(bool averaging) { m_Averaging = averaging; }
    // Elapsed time stamps are divided by `unitsPerValue` (1000 turns microseconds into ms).
    void SetUnit(double unitsPerValue) { m_UnitFactor = 1.0 / unitsPerValue; }
    void SetBinWidth(double width) { m_Statistics.SetBinWidth(width); }
    void ResetHistogram();
    void Reset();
    void Tick(uint64_t timeStamp);

    const Histogram<double>& GetHistogram() const { return m_Statistics.GetHistogram(); }
    const PeriodStatistics& GetStatistics() const { return m_Statistics; }
    bool IsStarted() const { return m_Started; }

private:
    void Publish();

    bool m_Started = false;
    std::unique_ptr<MultimediaPipeline::TickDivider> m_Divider;
    boost::signals2::scoped_connection m_Publication;
    PeriodStatistics m_Statistics;
    uint32_t m_Period = 0;
    bool m_Averaging = false;
    double m_UnitFactor = 1.0;
    uint32_t m_TickCount = 0;
    uint64_t m_LastTimeStamp = 0;
    uint64_t m_FirstTimeStamp = 0;
};

} // namespace rdmultimedia
