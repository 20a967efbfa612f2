// The timing of one steady packet flow (the V3 command sender's data commands, the command
// receiver's incoming packets, the jitter filter's ticks): a histogram of the intervals between
// packets, logged once per report period, and a check that the mean interval stays near 20 ms.
// Intervals are read from the monotonic clock, which tests drive; the late-packet check compares
// the sender's wall-clock time with ours. A partner's flow can repeat the mean check's line every
// 21 packets: it goes through a limiter. No lock: each owner calls it from one strand.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "media/stats/Histogram.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace rdmultimedia {

class PacketStatistics {
public:
    using WallClock = std::function<int64_t()>;

    static constexpr int64_t kExpectedIntervalUs = 20000;
    static constexpr int64_t kIntervalToleranceUs = 4000;
    // The mean check runs over the latest this many intervals.
    static constexpr size_t kMeanWindow = 21;

    // wallClock gives microseconds since the epoch; empty is the system's time of day.
    PacketStatistics(const std::wstring& name, const std::wstring& prefixBase, uint32_t reportPeriod,
                     uint32_t binWidthMs, uint32_t lateLimitMs, WallClock wallClock = {});
    PacketStatistics(const PacketStatistics&) = delete;
    PacketStatistics& operator=(const PacketStatistics&) = delete;

    void SetLogPrefix(const std::wstring& prefixBase);
    // senderTimeUs 0: the packet carries no sender time.
    void RecordPacket(uint32_t number, int64_t senderTimeUs);
    void StreamStopped(uint32_t number);

    const Histogram<int>& GetIntervals() const { return m_intervals; }
    const std::wstring& GetPrefix() const { return m_prefix; }

private:
    void CheckMean(int64_t intervalUs);
    void Report() const;
    void RestartPeriod();
    int64_t WallNow() const;

    const uint32_t m_reportPeriod;
    uint32_t m_lastPacketNumber = 0;
    const uint32_t m_lateLimitMs;
    bool m_lateWarned = false;
    int64_t m_periodStartTime = 0;
    uint32_t m_stopPacketNumber = 0;
    bool m_hasLastArrival = false;
    uint64_t m_lastArrivalUs = 0;
    const std::wstring m_name;
    Histogram<int> m_intervals;
    boost::circular_buffer<int64_t> m_recentIntervals;
    int64_t m_recentSum = 0;
    std::wstring m_prefix;
    const WallClock m_wallClock;
    rdhelper::LogRepeatLimiter m_limiter;
};

} // namespace rdmultimedia
