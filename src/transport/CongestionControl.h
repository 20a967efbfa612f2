// The bytes a carrier has handed to its connection and not yet seen written, and whether that
// backlog counts as congested: above the upper threshold it is, below the lower one it is free
// again, and each change is announced. Every carrier embeds one and uses it on its strand.
#pragma once

#include <cstdint>
#include <functional>

namespace rdasiolib {

class Carrier;

class CongestionControl {
public:
    // A backlog of this many times the upper threshold is logged, at most once per interval.
    static constexpr uint64_t kLogFactor = 20;
    static constexpr uint64_t kLogIntervalMilliseconds = 1000;

    using NoticeHandler = std::function<void(bool congested)>;

    // The owner names the client in log lines.
    CongestionControl(uint64_t upperThreshold, uint64_t lowerThreshold, const Carrier& owner);

    void BytesToSend(uint64_t count);
    // Never takes the backlog below 0.
    void BytesWereSent(uint64_t count);

    uint64_t GetOutstandingBytes() const { return m_Outstanding; }
    bool IsCongested() const { return m_Congested; }
    // Called with the new state at every change.
    void SetNoticeHandler(NoticeHandler handler) { m_Notice = std::move(handler); }

private:
    void Evaluate();

    const uint64_t m_Upper;
    const uint64_t m_Lower;
    const Carrier& m_Owner;
    uint64_t m_Outstanding = 0;
    bool m_Congested = false;
    bool m_Logged = false;
    uint64_t m_LastLog = 0;
    NoticeHandler m_Notice;
};

} // namespace rdasiolib
