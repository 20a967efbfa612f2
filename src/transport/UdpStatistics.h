// The unusual events of one UDP connection's path, counted under short names (read failures,
// rejected datagrams, resends, a full send cache, dropped sends) and written as one warning line
// at most once per interval, when something was counted. The connection owns it; its flow and
// loss controls and its buffer factory count into it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace rdasiolib {

class UdpStatistics {
public:
    enum Counter : int {
        kReadFailed = 0,         // "rf"
        kInvalidPacket = 1,      // "ip"
        kWrongAddressee = 2,     // "wa"
        kTs = 3,                 // "ts"
        kRp = 4,                 // "rp"
        kDroppedPacket = 5,      // "dp"
        kNotFound = 6,           // "nf"
        kTh = 7,                 // "th"
        kRequestedResends = 8,   // "rrp"
        kPerformedResends = 9,   // "prp"
        kTl = 10,                // "tl"
        kSendCacheFull = 11,     // "scf"
        kNewBuffer = 12,         // "nb"
        kCongestionDrop = 13,    // "cdp"
        kFc = 14,                // "fc"
    };
    static constexpr int kCounterCount = 15;
    static constexpr int kConnectionInterval = 30;

    explicit UdpStatistics(int intervalSeconds);
    ~UdpStatistics();
    UdpStatistics(const UdpStatistics&) = delete;
    UdpStatistics& operator=(const UdpStatistics&) = delete;

    void SetConnectionId(uint64_t connectionId);
    // Reports once the interval has passed since the last report.
    void Add(int counter, int amount);

    static const char* CounterName(int counter);

private:
    static uint64_t NowSeconds();
    void Report();

    uint64_t m_ConnectionId = 0;
    std::mutex m_Mutex;
    std::map<int, int> m_Counts;
    uint64_t m_LastReport;
    const int m_Interval;
};

} // namespace rdasiolib
