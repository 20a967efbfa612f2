#include "media/stats/ArrivalSequenceStatistics.h"

#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdmultimedia {

ArrivalSequenceStatistics::ArrivalSequenceStatistics()
    : m_lineLimiter([] { return std::wstring(L"Arrival sequence statistics"); })
{
    m_deltas.SetBinWidth(1);
    // The stamps are the partner's: without bounds every packet of a report period could open a
    // bin of its own. Larger jumps are counted in the two open ranges.
    m_deltas.SetLowerBound(-kDeltaRange);
    m_deltas.SetUpperBound(kDeltaRange + 1);
    m_deltas.Reset();
}

void ArrivalSequenceStatistics::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        m_lastStamp.reset();
}

void ArrivalSequenceStatistics::AddStamp(int32_t stamp)
{
    if (!m_enabled)
        return;
    if (m_lastStamp) {
        // Stamps wrap as 32-bit counters.
        const int32_t delta = int32_t(uint32_t(stamp) - uint32_t(*m_lastStamp));
        m_deltas.Add(delta);
        // "ordered" is judged only while the stream is gapless: once a gap was seen, a packet
        // that arrives out of order no longer changes it until the next report.
        if (m_gapless) {
            m_gapless = delta == 1;
            if (!m_gapless && rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose &&
                m_lineLimiter.Admit(L"Jitter: ** Unordered packet detected!", rdhelper::LogLevel::Verbose))
                rdhelper::Log(L"Jitter: ** Unordered packet detected!", rdhelper::LogLevel::Verbose);
            if (m_ordered)
                m_ordered = delta > 0;
        }
    }
    m_lastStamp = stamp;
}

void ArrivalSequenceStatistics::WriteReport(const std::wstring& prefix)
{
    constexpr int kLevel = rdhelper::LogLevel::Info;
    if (rdhelper::GetLogLevel() <= kLevel) {
        rdhelper::Log(boost::wformat(L"%sArrival sequence statistics: ---------------------") % prefix, kLevel);
        rdhelper::Log(boost::wformat(L"%s  Quality: Gapless=%d, Ordered=%d") % prefix % int(m_gapless) % int(m_ordered),
                      kLevel);
        rdhelper::Log(boost::wformat(L"%s  Stamp deltas: %s") % prefix % m_deltas.ToText(), kLevel);
    }
    m_gapless = m_ordered = true;
    m_deltas.Clear();
}

} // namespace rdmultimedia
