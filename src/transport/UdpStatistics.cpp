#include "transport/UdpStatistics.h"

#include "core/Logging.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <limits>
#include <string>

namespace rdasiolib {

namespace {

constexpr const char* kCounterNames[UdpStatistics::kCounterCount] = {
    "rf", "ip", "wa", "ts", "rp", "dp", "nf", "th", "rrp", "prp", "tl", "scf", "nb", "cdp", "fc",
};

} // namespace

UdpStatistics::UdpStatistics(int intervalSeconds) : m_LastReport(NowSeconds()), m_Interval(intervalSeconds) {}

UdpStatistics::~UdpStatistics()
{
    bool holdsCounts = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        holdsCounts = !m_Counts.empty();
    }
    if (holdsCounts)
        Report();
}

void UdpStatistics::SetConnectionId(uint64_t connectionId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ConnectionId = connectionId;
}

uint64_t UdpStatistics::NowSeconds() { return rdplatform::MonotonicClock::NowMilliseconds() / 1000; }

const char* UdpStatistics::CounterName(int counter)
{
    return counter >= 0 && counter < kCounterCount ? kCounterNames[counter] : "?";
}

void UdpStatistics::Add(int counter, int amount)
{
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A partner's resend request can count billions of numbers at once: the count stops at
        // the largest value instead of wrapping.
        int& count = m_Counts[counter];
        count = amount > std::numeric_limits<int>::max() - count ? std::numeric_limits<int>::max() : count + amount;
        due = NowSeconds() - m_LastReport >= static_cast<uint64_t>(m_Interval);
    }
    if (due)
        Report();
}

void UdpStatistics::Report()
{
    std::string text;
    uint64_t connectionId = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& [counter, count] : m_Counts)
            text += std::string(CounterName(counter)) + "=" + std::to_string(count) + " ";
        connectionId = m_ConnectionId;
        m_Counts.clear();
        m_LastReport = NowSeconds();
    }
    RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"UdpConnection[%1%]: UDP statistics: %2%") % connectionId %
                                            std::wstring(text.begin(), text.end()));
}

} // namespace rdasiolib
