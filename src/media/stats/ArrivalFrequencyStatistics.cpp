/*
 * Two counts run side by side: OnArrival counts packets and notes their stamps, OnGet counts
 * playback requests. Report has Compute turn them into rates, then calls StartPeriod, which clears
 * the counts but keeps the last stamp as the base of the next span. While disabled, arrivals and
 * requests are both ignored.
 */
#include "media/stats/ArrivalFrequencyStatistics.h"

#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdmultimedia {

ArrivalFrequencyStatistics::ArrivalFrequencyStatistics()
{
    m_arrivalsPer10Gets.SetBinWidth(1);
    m_arrivalsPer10Gets.Reset();
    m_arrivalCounter.Init(kGetsPerCount);
    // The callback holds this, so the object must stay at its address; the class deletes copying.
    m_arrivalCounter.ConnectPeriodCount([this](unsigned long count) { m_arrivalsPer10Gets.Add(int(count)); });
    StartPeriod();
}

void ArrivalFrequencyStatistics::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        m_arrivalCounter.Clear();
}

void ArrivalFrequencyStatistics::OnArrival(int stamp)
{
    if (!m_enabled)
        return;
    m_arrivalCounter.OnEvent();
    ++m_arrivals;
    m_lastStamp = stamp;
    if (!m_firstStamp.defined)
        m_firstStamp = stamp;
}

void ArrivalFrequencyStatistics::OnGet()
{
    if (!m_enabled)
        return;
    m_arrivalCounter.OnTick();
    ++m_gets;
    m_arrivalsAtLastGet = m_arrivals;
    m_stampAtLastGet = m_lastStamp;
}

// With 10 gets, 8 arrivals and stamps going from 100 to 110, the arrival rate is 0.8, the stamped
// rate 10 / 10 = 1 and the loss rate 1 - 0.8 / 1 = 0.2.
void ArrivalFrequencyStatistics::Compute()
{
    m_arrivalRate = double(m_arrivals) / double(m_gets);
    double span = 0;
    double steps = 1;
    if (m_lastStamp.defined && m_periodStartStamp.defined) {
        span = double(int64_t(m_lastStamp.value) - m_periodStartStamp.value);
        steps = double(m_gets);
    } else if (m_lastStamp.defined) {
        // The period began before the first packet: its stamp is the start.
        span = double(int64_t(m_lastStamp.value) - m_firstStamp.value);
        // The first stamp is a start and not a step: stamps 1 to 11 over 11 gets give 10 / 10 = 1.
        steps = double(m_gets - 1);
    }
    m_stampedArrivalRate = span / steps;
    // A rate that is not a number counts as not 0.
    m_lossRate = m_stampedArrivalRate != 0 ? 1.0 - m_arrivalRate / m_stampedArrivalRate : -1.0;
}

void ArrivalFrequencyStatistics::Report(const std::wstring& prefix)
{
    const bool logged = rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info;
    if (logged)
        rdhelper::Log(boost::wformat(L"%sArrival frequency statistics (#ticks=%d, #used-frames=%d): -----------------") %
                          prefix % m_gets % m_arrivals,
                      rdhelper::LogLevel::Info);
    const std::wstring sub = prefix + L"  ";
    Compute();
    if (logged) {
        rdhelper::Log(boost::wformat(L"%sArrivalcounts per 10 gets: %d") % sub % m_arrivalsPer10Gets.ToString(),
                      rdhelper::LogLevel::Info);
        rdhelper::Log(boost::wformat(L"%sArrival rate: %f") % sub % m_arrivalRate, rdhelper::LogLevel::Info);
        rdhelper::Log(boost::wformat(L"%sStamped arrival rate: %f") % sub % m_stampedArrivalRate, rdhelper::LogLevel::Info);
        rdhelper::Log(boost::wformat(L"%sLoss rate: %f") % sub % m_lossRate, rdhelper::LogLevel::Info);
    }
    // Runs also when nothing is logged, so each report covers its own period; the computed rates
    // stay readable.
    StartPeriod();
}

void ArrivalFrequencyStatistics::StartPeriod()
{
    m_arrivals = 0;
    m_arrivalsAtLastGet = 0;
    m_periodStartStamp = m_lastStamp;
    m_gets = 0;
    m_arrivalsPer10Gets.Clear();
    m_arrivalCounter.Clear();
}

} // namespace rdmultimedia
