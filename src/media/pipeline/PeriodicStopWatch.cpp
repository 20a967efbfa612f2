#include "media/pipeline/PeriodicStopWatch.h"

namespace rdmultimedia {

void PeriodicStopWatch::Configure(uint32_t period, uint32_t span)
{
    m_Period = period;
    m_Statistics.SetWindowSize(period == 0 ? span : uint32_t((uint64_t(span) + period - 1) / period));
    m_Publication.disconnect();
    m_Divider = std::make_unique<MultimediaPipeline::TickDivider>(period, 1);
    m_Publication = m_Divider->Connect([this] { Publish(); });
}

void PeriodicStopWatch::ResetHistogram()
{
    m_Statistics.ResetHistogram();
    m_Started = true;
}

void PeriodicStopWatch::Reset()
{
    m_Statistics.Reset();
    m_FirstTimeStamp = 0;
    m_TickCount = 0;
}

void PeriodicStopWatch::Tick(uint64_t timeStamp)
{
    m_LastTimeStamp = timeStamp;
    if (m_FirstTimeStamp != 0)
        ++m_TickCount;
    else
        m_FirstTimeStamp = timeStamp;
    if (m_Divider)
        m_Divider->Advance();
}

void PeriodicStopWatch::Publish()
{
    if (m_TickCount > 0) {
        double value = double(int64_t(m_LastTimeStamp - m_FirstTimeStamp)) * m_UnitFactor;
        if (m_Averaging)
            value /= m_TickCount;
        m_Statistics.Add(OptionalValue<double>(value));
    } else {
        m_Statistics.Add(OptionalValue<double>());
    }
    m_FirstTimeStamp = m_LastTimeStamp;
    m_TickCount = 0;
}

} // namespace rdmultimedia
