#include "media/stats/PacketStatistics.h"

#include "core/Logging.h"
#include "core/WallClock.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdmultimedia {

PacketStatistics::PacketStatistics(const std::wstring& name, const std::wstring& prefixBase, uint32_t reportPeriod,
                                   uint32_t binWidthMs, uint32_t lateLimitMs, WallClock wallClock)
    : m_reportPeriod(std::max<uint32_t>(reportPeriod, 1)),
      m_lateLimitMs(lateLimitMs),
      m_name(name),
      m_recentIntervals(kMeanWindow + 1),
      m_wallClock(std::move(wallClock)),
      m_limiter([this] { return m_prefix; })
{
    m_intervals.SetUnit(L"ms");
    m_intervals.SetBinWidth(int(std::max<uint32_t>(binWidthMs, 1)));
    m_intervals.Reset();
    SetLogPrefix(prefixBase);
}

void PacketStatistics::SetLogPrefix(const std::wstring& prefixBase)
{
    m_prefix = prefixBase + m_name + L": ";
}

int64_t PacketStatistics::WallNow() const
{
    return m_wallClock ? m_wallClock() : rdhelper::GetTimeOfDayMicroseconds();
}

void PacketStatistics::RecordPacket(uint32_t number, int64_t senderTimeUs)
{
    if (number <= m_stopPacketNumber)
        return;
    if (m_lastPacketNumber == 0)
        m_periodStartTime = WallNow();
    const uint64_t now = rdplatform::MonotonicClock::NowMicroseconds();
    if (m_hasLastArrival) {
        const int64_t interval = int64_t(now - m_lastArrivalUs);
        m_intervals.Add(int(interval / 1000));
        CheckMean(interval);
    }
    m_lastArrivalUs = now;
    m_hasLastArrival = true;
    // The sender's time is the partner's word: any value, so the difference is taken without
    // overflow, and a time ahead of ours is not late.
    int64_t behindUs = 0;
    if (senderTimeUs != 0 && !__builtin_sub_overflow(m_periodStartTime, senderTimeUs, &behindUs) && behindUs > 0) {
        const uint32_t late = uint32_t(std::min<uint64_t>(uint64_t(behindUs) / 1000, UINT32_MAX));
        if (late > m_lateLimitMs && !m_lateWarned) {
            RD_LOG_LIMITED(m_limiter, L"Packet arrived after", rdhelper::LogLevel::Info,
                           boost::wformat(L"%1%Packet arrived after %2% ms") % m_prefix % late);
            m_lateWarned = true;
        }
    }
    if (m_intervals.GetSampleCount() % m_reportPeriod == 0) {
        m_lateWarned = false;
        Report();
        RestartPeriod();
    }
    m_lastPacketNumber = number;
}

void PacketStatistics::Report() const
{
    RD_LOG(rdhelper::LogLevel::Info, m_prefix + m_intervals.ToString());
}

void PacketStatistics::RestartPeriod()
{
    m_periodStartTime = WallNow();
    m_intervals.Clear();
}

void PacketStatistics::CheckMean(int64_t intervalUs)
{
    m_recentIntervals.push_back(intervalUs);
    m_recentSum += intervalUs;
    if (m_recentIntervals.size() < kMeanWindow)
        return;
    const int64_t mean = m_recentSum / int64_t(m_recentIntervals.size());
    if (mean >= kExpectedIntervalUs - kIntervalToleranceUs && mean <= kExpectedIntervalUs + kIntervalToleranceUs) {
        m_recentSum -= m_recentIntervals.front();
        m_recentIntervals.pop_front();
        return;
    }
    RD_LOG_LIMITED(m_limiter, L"Mean differs", rdhelper::LogLevel::Verbose,
                   boost::wformat(L"%1%Mean differs with %2% us") % m_prefix % mean);
    m_recentIntervals.clear();
    m_recentSum = 0;
}

void PacketStatistics::StreamStopped(uint32_t number)
{
    m_stopPacketNumber = number;
    m_lastPacketNumber = 0;
    m_hasLastArrival = false;
    m_recentIntervals.clear();
    m_recentSum = 0;
}

} // namespace rdmultimedia
