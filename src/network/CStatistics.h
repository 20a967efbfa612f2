// The process's live counters for the master: active sessions (mirrored into the client settings
// for the other processes), the keep-alive values the login reports, and the counters, session and
// meeting reports. The network start-up makes one; the session statistics and the meeting's
// command handler report through it.
#pragma once

#include "core/ByteArrayTuple.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class ISettings;
} // namespace rdhelper

namespace rdnetwork {

class CStatistics {
public:
    // Sends a command to the master under a client ID; false when it cannot be addressed.
    using MasterSender = std::function<bool(const rdhelper::BCommand&, uint32_t clientId)>;

    static constexpr uint8_t kCountersReportType = 27;
    static constexpr uint8_t kSessionReportType = 28;
    static constexpr uint8_t kMeetingReportType = 68;
    static constexpr uint8_t kReportCommandClass = 3;
    // The counters go out with the 1st, 5th, 9th... session report.
    static constexpr int32_t kSessionReportsPerCounters = 4;

    // `clientSettings` receives "ActiveSessionCount" and may be null.
    CStatistics(std::shared_ptr<rdhelper::ISettings> clientSettings, MasterSender send);

    void IncrementActiveSessions();
    void DecrementActiveSessions();
    int32_t GetActiveSessions() const { return m_activeSessions.load(); }
    // Reported as "NoOfActiveKeepalive" by the master login.
    uint32_t GetActiveKeepAlives() const { return m_activeKeepAlives; }

    void SendCounters();
    void SendSessionReport(uint32_t param1, const std::wstring& param2, const std::wstring& param3, uint32_t param4,
                           const std::wstring& param5, const std::wstring& param6);
    // Each element of `list` is already in its written form; an empty list leaves parameter 4 out.
    void SendMeetingReport(uint32_t param1, uint32_t param3, uint32_t param2, uint32_t param6,
                           const std::vector<rdhelper::ByteArrayTuple>& list, uint32_t param8);

private:
    void AddActiveSessions(int32_t delta);
    void Send(const rdhelper::BCommand& command) const;

    const std::shared_ptr<rdhelper::ISettings> m_clientSettings;
    const MasterSender m_send;
    const uint32_t m_firstCounter = 0;
    std::atomic<int32_t> m_activeSessions{0};
    const uint32_t m_activeKeepAlives = 0;
    // One object per process, so this is the process's countdown; 0 sends with the next report.
    std::atomic<int32_t> m_countersCountdown{0};
};

} // namespace rdnetwork
