// The session's measurements and reports: a statistics snapshot to the session's local processes
// once a second while the session runs, the process's count of active sessions, and at the end
// the incoming-connection log entry, the UDP use and the end-of-session usage report to the
// master, whose values the interface process adds to while the session runs.
#pragma once

#include "network/RDSessionInformationMember.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class BCommand;
class RecurringTimer;
} // namespace rdhelper

namespace rdnetwork {

class CStatisticManager;
class RDSessionInformation;

class SessionStatistics : public RDSessionInformationMember {
public:
    // IPC commands of the session: the interface's usage value, and the snapshot to it.
    static constexpr uint8_t kTypeUsageValue = 13;
    static constexpr uint8_t kTypeSnapshot = 12;
    // The usage report and the UDP use to the master.
    static constexpr uint8_t kTypeUsageReport = 37;
    static constexpr uint8_t kTypeUdpUsage = 28;

    explicit SessionStatistics(RDSessionInformation& session);
    ~SessionStatistics() override;

    // Starts the snapshots and counts the session as active.
    void Initialize() override;
    // Stops the snapshots before the end-of-session work.
    void Shutdown() override;

    // IPC type 13: parameter 4 switches the usage report on or off; else one usage value.
    void SetUsageValue(const rdhelper::BCommand& command);
    // One snapshot to the GUI and desktop processes of the session's OS session, when the
    // transport session is there. `keepAlive` only keeps the record alive.
    virtual void SendSnapshot(const std::shared_ptr<RDSessionInformation>& keepAlive);

    virtual std::wstring GetLocalUserName() const = 0;
    virtual std::wstring GetLogDirectory() const = 0;

    // The usage-report code of a carrier transport kind: Tcp 1, Http 3, UDP 7, Port443 8, others 0.
    static uint8_t TransportKindCode(uint32_t transportKind);
    // Capacity in kbit/s and latency in milliseconds as reported; -1 for not measured.
    static int32_t ReportedBandWidth(int32_t capacity);
    static int32_t ReportedLatency(uint32_t latencyMicroseconds);

    // The values for the usage report; the manager has its own lock.
    const CStatisticManager& GetUsageValues() const { return *m_UsageValues; }

protected:
    // Where the finished reports go; seams for tests.
    virtual void SendToMaster(rdhelper::BCommand& command, uint32_t clientId);
    virtual void ReportCarrierUsage(uint32_t tag, uint32_t durationMs);
    // Milliseconds of the session's duration clock, 32 bits of it.
    virtual uint32_t NowMilliseconds() const;

    RDSessionInformation& m_Session;

private:
    uint32_t m_Start = 0;
    const std::unique_ptr<CStatisticManager> m_UsageValues;
    std::mutex m_TimerLock;
    std::shared_ptr<rdhelper::RecurringTimer> m_Timer;
};

// This platform's statistics: the account name of the session's OS user and the logger's folder.
class SessionStatisticsLinux : public SessionStatistics {
public:
    using SessionStatistics::SessionStatistics;
    std::wstring GetLocalUserName() const override;
    std::wstring GetLogDirectory() const override;
};

} // namespace rdnetwork
