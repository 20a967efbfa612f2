// The bytes a carrier has handed to its connection and not yet seen written, and whether that
// backlog counts as congested: above the upper threshold it is, below the lower one it is free
// again. Each change is told to the partner over the session's active carrier, so that its stream
// manager holds back the streams that yield to congestion; the gap between the two thresholds
// keeps the state from flapping. Every carrier embeds one and counts on its strand.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class Carrier;
class RemoteSession;

class CongestionControl {
public:
    using NoticeHandler = std::function<void(bool congested)>;

    // A backlog of this many times the upper threshold is logged, at most once per interval.
    static constexpr uint64_t kLogFactor = 20;
    static constexpr uint64_t kLogIntervalMilliseconds = 1001;

    // The notice: a BCommand of this type and class carrying the state, the backlog and the
    // carrier's client ID, each a u32.
    static constexpr uint8_t kNoticeType = 1;
    static constexpr uint8_t kNoticeClass = 9;
    static constexpr uint8_t kParamState = 100;
    static constexpr uint8_t kParamOutstanding = 101;
    static constexpr uint8_t kParamClientId = 102;
    static constexpr uint32_t kStateCongested = 1;
    static constexpr uint32_t kStateCongestionOver = 2;

    // The owner names the client in log lines and notices.
    CongestionControl(uint64_t upperThreshold, uint64_t lowerThreshold, const Carrier& owner);

    // The session the notices go to; without one a change is not told.
    void SetSession(const std::weak_ptr<RemoteSession>& session);

    void BytesToSend(uint64_t count);
    // More than is outstanding is logged and empties the backlog.
    void BytesWereSent(uint64_t count);

    uint64_t GetOutstandingBytes() const { return m_Outstanding; }
    bool IsCongested() const { return m_Congested; }
    // Watches the changes (besides the notice to the partner); on the strand.
    void SetNoticeHandler(NoticeHandler handler) { m_Notice = std::move(handler); }

    // The command that tells the partner of a state; the backlog beyond 32 bits reads as its maximum.
    static rdhelper::CCommand MakeNotice(uint32_t state, uint64_t outstanding, uint32_t clientId);

private:
    void UpdateState();
    void SendCongestionState(uint32_t state);

    const uint64_t m_Upper;
    const uint64_t m_Lower;
    bool m_Congested = false;
    uint64_t m_Outstanding = 0;
    std::mutex m_SessionLock;
    std::weak_ptr<RemoteSession> m_Session;
    const Carrier& m_Owner;
    bool m_Logged = false;
    uint64_t m_LastLog = 0;
    NoticeHandler m_Notice;
    // A carrier writing buffers larger than the upper threshold changes its state twice a write
    // at full speed: a line for each change would cost more than the change itself.
    rdhelper::LogRepeatLimiter m_ChangeLog;
};

} // namespace rdasiolib
