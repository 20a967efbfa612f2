// The network side's router time: asked of the router (ID 15) as a router command over the
// keep-alive channel, kept with the duration-clock reading of its arrival and advanced by it.
// Re-asked every 12 hours, 10 seconds after a failed or unusable answer, and at once when the
// time is needed but unknown. Used from several threads; timers run on the process I/O service.
#pragma once

#include "core/AckWrapper.h"
#include "network/IRDClock.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class CDeadlineTimer;
class ISettings;
} // namespace rdhelper

namespace rdclientbase {
class IDurationTimer;
class DurationTimeBase;
} // namespace rdclientbase

namespace rdnetwork {

class RDRouterClock : public IRDClock, public std::enable_shared_from_this<RDRouterClock> {
public:
    // Sends a request to the time server and calls `answer` once with its result. The default
    // is SendOverKeepAliveChannel.
    using RequestSender =
        std::function<void(const rdhelper::BCommand& request, uint32_t senderID, rdrcmd::AckCallback answer)>;

    static constexpr uint32_t kTimeServerID = 15;
    static constexpr std::chrono::milliseconds kAckTimeout{12000};
    static constexpr uint32_t kAnswerTimeoutSeconds = 30;
    static constexpr uint32_t kRetrySeconds = 10;
    static constexpr uint32_t kRefreshSeconds = 43200;
    static constexpr uint8_t kRequestType = 3;
    static constexpr uint8_t kParamTime = 1;
    static constexpr const wchar_t* kLoggedInKey = L"Is_Logged_In";
    // A 32-bit reading of the duration count wraps after this many milliseconds; the clock asks
    // again at each such boundary.
    static constexpr uint64_t kCounterPeriodMs = uint64_t(1) << 32;

    RDRouterClock(std::shared_ptr<rdclientbase::IDurationTimer> durationTimer,
                  std::shared_ptr<rdhelper::ISettings> settings, RequestSender sender = {});
    ~RDRouterClock() override;
    RDRouterClock(const RDRouterClock&) = delete;
    RDRouterClock& operator=(const RDRouterClock&) = delete;

    // Once, right after construction: a change of the login state to true asks at once when the
    // time is unknown.
    void SubscribeToLoginState();

    boost::posix_time::ptime GetTime() override;
    void Resynchronize() override;
    void SetTimeAvailableCallback(TimeCallback callback) override;
    boost::signals2::connection ConnectTimeReceived(const TimeReceivedSlot& slot) override;
    void Stop() override;
    void Start() override;

    // The answer's text: eight date digits, "T", six time digits, optionally "," or "." and a
    // fraction. Throws std::invalid_argument or std::out_of_range for anything else.
    static boost::posix_time::ptime ParseAnswerTime(const std::string& text);
    // The chosen wait, shortened so that it ends no later than just after the next wrap of a
    // 32-bit reading of the duration count at `nowMs`.
    static uint32_t LimitToCounterWrap(uint32_t seconds, uint64_t nowMs);
    // A router command to the time server that waits 12 seconds for its acknowledgement, put on
    // the keep-alive channel's queue so that it is resent after a reconnect.
    static void SendOverKeepAliveChannel(const rdhelper::BCommand& request, uint32_t senderID,
                                         rdrcmd::AckCallback answer);

    bool IsStopped() const { return m_stopped; }
    bool IsRequestOutstanding() const { return m_requestOutstanding; }

private:
    void ScheduleNextRequest(uint32_t seconds);
    void RequestRouterTime(const boost::system::error_code& error);
    void ReceiveRouterTime(const boost::system::error_code& error, const rdhelper::BCommand& answer);
    void OnAnswerTimeout(const boost::system::error_code& error);
    void NotifyTimeAvailable(const boost::posix_time::ptime& time);
    void OnLoginStateChanged(const std::wstring& key, bool previous);
    bool IsLoggedIn() const;
    boost::posix_time::ptime ReadReference() const;
    void ResetReference();

    struct Signal;

    const std::shared_ptr<rdclientbase::IDurationTimer> m_durationTimer;
    const std::shared_ptr<rdhelper::ISettings> m_settings;
    const RequestSender m_sender;
    // The timers are not safe for concurrent use: every call on them holds this.
    std::mutex m_timerMutex;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_requestTimer;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_answerTimer;
    std::unique_ptr<rdclientbase::DurationTimeBase> m_reference;
    // The last valid answer's time, kept with the reference.
    mutable std::mutex m_storedMutex;
    boost::posix_time::ptime m_storedTime;
    // Read and written from the I/O worker and from the callers of Start, Stop and GetTime.
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_requestOutstanding{false};
    // A request timer is armed: asking for an unknown time then leaves it, so that a process that
    // asks again and again cannot bring a retry forward.
    std::atomic<bool> m_requestScheduled{false};
    // Set by Stop, cleared by Start, written under the timer mutex: in between no request goes out
    // and no timer is armed, whoever asks (a retry, a resynchronisation, a new login), so that a
    // stopped clock leaves the I/O worker nothing to wait for. A new clock is not held back by it.
    bool m_halted = false;
    std::mutex m_callbackMutex;
    std::vector<TimeCallback> m_waitingCallbacks;
    std::unique_ptr<Signal> m_timeReceived;
    boost::signals2::scoped_connection m_loginWatch;
};

} // namespace rdnetwork
