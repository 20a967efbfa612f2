#include "media/audio/ConsumptionPeriodStatistics.h"

#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdmultimedia {

ConsumptionPeriodStatistics::ConsumptionPeriodStatistics()
{
    for (PeriodicStopWatch* watch : {&m_perTake, &m_perTenTakes}) {
        watch->SetUnit(1000.0); // microseconds to milliseconds
        watch->SetAveraging(true);
        watch->SetBinWidth(1.0);
    }
}

void ConsumptionPeriodStatistics::Configure(uint32_t window)
{
    m_perTake.Configure(1, window);
    m_perTenTakes.Configure(kTakesAveraged, window);
    m_perTake.ResetHistogram();
    m_perTenTakes.ResetHistogram();
}

void ConsumptionPeriodStatistics::RecordTake(uint64_t timeMicroseconds)
{
    m_perTake.Tick(timeMicroseconds);
    m_perTenTakes.Tick(timeMicroseconds);
}

void ConsumptionPeriodStatistics::Clear()
{
    m_perTake.Reset();
    m_perTenTakes.Reset();
}

void ConsumptionPeriodStatistics::LogBlock(const std::wstring& prefix) const
{
    constexpr int kLevel = rdhelper::LogLevel::Info;
    if (rdhelper::GetLogLevel() > kLevel)
        return;
    rdhelper::Log(boost::wformat(L"%sGet period in ms:                          %d") % prefix %
                      m_perTake.GetHistogram().ToText(),
                  kLevel);
    rdhelper::Log(boost::wformat(L"%sGet period in ms (averaged over 10 gets):  %d") % prefix %
                      m_perTenTakes.GetHistogram().ToText(),
                  kLevel);
}

} // namespace rdmultimedia
