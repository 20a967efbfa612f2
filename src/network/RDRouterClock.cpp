#include "network/RDRouterClock.h"
#include "session/HelperFuncs.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/Logging.h"
#include "core/RouterCmd.h"
#include "core/TextConversion.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/RouterTimeText.h"
#include "session/IDurationTimer.h"
#include "session/DurationTimeBase.h"
#include "settings/ISettings.h"
#include "transport/CKeepAliveChannel.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <stdexcept>

namespace rdnetwork {

namespace {

using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;

// The keep-alive session's resend-after-reconnect flag.
constexpr uint32_t kResendAfterReconnect = 1;

} // namespace

void RDRouterClock::SendOverKeepAliveChannel(const rdhelper::BCommand& request, uint32_t senderID,
                                             rdrcmd::AckCallback answer)
{
    const std::vector<rdhelper::CCommand> commands =
        rdrcmd::MakeRouterCommands(request, kTimeServerID, senderID, std::move(answer), kAckTimeout);
    const auto channel = rdasiolib::CKeepAliveChannel::GetInstance();
    if (!channel) {
        // The acknowledgement's time-out still ends the request and schedules the retry.
        RD_LOG(rdhelper::LogLevel::Error, L"RDRouterClock::RequestRouterTime(): no keep-alive channel, request dropped");
        return;
    }
    channel->SendCmds(commands, kResendAfterReconnect);
}

struct RDRouterClock::Signal {
    boost::signals2::signal<void(const std::wstring&)> signal;
};

RDRouterClock::RDRouterClock(std::shared_ptr<rdclientbase::IDurationTimer> durationTimer,
                             std::shared_ptr<rdhelper::ISettings> settings, RequestSender sender)
    : m_durationTimer(std::move(durationTimer)),
      m_settings(std::move(settings)),
      m_sender(sender ? std::move(sender) : RequestSender(&RDRouterClock::SendOverKeepAliveChannel)),
      m_requestTimer(std::make_unique<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService())),
      m_answerTimer(std::make_unique<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService())),
      m_reference(std::make_unique<rdclientbase::DurationTimeBase>(m_durationTimer)),
      m_timeReceived(std::make_unique<Signal>())
{
    if (!m_durationTimer || !m_settings)
        throw std::invalid_argument("RDRouterClock: a duration timer and settings are required");
}

RDRouterClock::~RDRouterClock() = default;

void RDRouterClock::SubscribeToLoginState()
{
    std::weak_ptr<RDRouterClock> weak = weak_from_this();
    const rdhelper::ISettings::BoolChangedSlot slot = [weak](const std::wstring& key, bool previous) {
        if (auto self = weak.lock())
            self->OnLoginStateChanged(key, previous);
    };
    m_loginWatch = m_settings->ConnectChanged(kLoggedInKey, slot);
}

ptime RDRouterClock::ReadReference() const
{
    const ptime now = m_reference->Now();
    if (!now.is_not_a_date_time())
        return now;
    // The reference reads "unknown" within the millisecond of the receipt; that time is exact then.
    std::lock_guard lock(m_storedMutex);
    return m_storedTime;
}

void RDRouterClock::ResetReference()
{
    std::lock_guard lock(m_storedMutex);
    m_reference->Reset();
    m_storedTime = not_a_date_time;
}

ptime RDRouterClock::GetTime()
{
    const ptime now = ReadReference();
    // Logged out nothing is asked: the login-state handler asks once the login is back.
    if (now.is_not_a_date_time() && !m_stopped && !m_requestOutstanding && !m_requestScheduled && IsLoggedIn()) {
        ResetReference();
        ScheduleNextRequest(0);
    }
    return now;
}

void RDRouterClock::Resynchronize()
{
    ResetReference();
    ScheduleNextRequest(0);
}

void RDRouterClock::SetTimeAvailableCallback(TimeCallback callback)
{
    if (!callback) {
        RD_LOG(rdhelper::LogLevel::Critical, L"RDRouterClock::SetTimeAvailableCallback: callback empty");
        return;
    }
    GetTime();
    ptime now;
    {
        std::lock_guard lock(m_callbackMutex);
        // Read again under the lock: an answer stores its time before it takes the waiting list.
        now = ReadReference();
        if (now.is_not_a_date_time() && !m_stopped) {
            m_waitingCallbacks.push_back(std::move(callback));
            return;
        }
    }
    callback(now);
}

boost::signals2::connection RDRouterClock::ConnectTimeReceived(const TimeReceivedSlot& slot)
{
    return m_timeReceived->signal.connect(slot);
}

void RDRouterClock::Stop()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"RDRouterClock Stop clock");
    m_stopped = true;
    NotifyTimeAvailable(not_a_date_time);
    std::lock_guard lock(m_timerMutex);
    m_halted = true;
    m_requestTimer->Cancel();
    m_answerTimer->Cancel();
    m_requestScheduled = false;
}

void RDRouterClock::Start()
{
    {
        std::lock_guard lock(m_timerMutex);
        m_halted = false;
    }
    m_stopped = false;
}

ptime RDRouterClock::ParseAnswerTime(const std::string& text)
{
    // The shared reader knows the comma; the router may write the fraction after a full stop.
    constexpr size_t kFractionMark = 15;
    if (text.size() > kFractionMark && text[kFractionMark] == '.') {
        std::string normalised = text;
        normalised[kFractionMark] = ',';
        return rdinterprocessbase::ParseRouterTime(normalised);
    }
    return rdinterprocessbase::ParseRouterTime(text);
}

uint32_t RDRouterClock::LimitToCounterWrap(uint32_t seconds, uint64_t nowMs)
{
    const uint64_t remainingMs = kCounterPeriodMs - nowMs % kCounterPeriodMs;
    // Rounded up: the request comes just after the wrap, not repeatedly in its last second.
    const uint64_t remainingSeconds = (remainingMs + 999) / 1000;
    return static_cast<uint32_t>(std::min<uint64_t>(seconds, remainingSeconds));
}

void RDRouterClock::ScheduleNextRequest(uint32_t seconds)
{
    auto self = shared_from_this();
    std::lock_guard lock(m_timerMutex);
    if (m_halted)
        return;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"RDRouterClock Schedule next request in %1% seconds") % seconds);
    m_requestScheduled = true;
    m_requestTimer->ExpiresAfter(std::chrono::seconds(seconds));
    m_requestTimer->AsyncWait([self](const boost::system::error_code& error) { self->RequestRouterTime(error); });
}

bool RDRouterClock::IsLoggedIn() const
{
    return m_settings->GetBool(kLoggedInKey);
}

void RDRouterClock::RequestRouterTime(const boost::system::error_code& error)
{
    const bool loggedIn = IsLoggedIn();
    if (error)
        return;
    m_requestScheduled = false;
    if (m_requestOutstanding)
        return;
    // Not logged in: the login-state handler asks once the login is back.
    if (!loggedIn)
        return;
    {
        // A request would arm its acknowledgement's time-out behind the stop.
        std::lock_guard lock(m_timerMutex);
        if (m_halted)
            return;
    }
    RD_LOG(rdhelper::LogLevel::Verbose, L"RDRouterClock::RequestRouterTime(): Requesting Router Time");
    m_requestOutstanding = true;

    const rdhelper::BCommand request(kRequestType, rdhelper::BCommand::ClassRouter);
    auto self = shared_from_this();
    m_sender(request, static_cast<uint32_t>(m_settings->GetClientID()),
             [self](const boost::system::error_code& result, const rdhelper::BCommand& answer) {
                 self->ReceiveRouterTime(result, answer);
             });

    std::lock_guard lock(m_timerMutex);
    if (m_halted)
        return;
    m_answerTimer->ExpiresAfter(std::chrono::seconds(kAnswerTimeoutSeconds));
    m_answerTimer->AsyncWait([self](const boost::system::error_code& wait) { self->OnAnswerTimeout(wait); });
}

void RDRouterClock::ReceiveRouterTime(const boost::system::error_code& error, const rdhelper::BCommand& answer)
{
    m_requestOutstanding = false;
    {
        std::lock_guard lock(m_timerMutex);
        m_answerTimer->Cancel();
    }
    uint32_t next = kRetrySeconds;
    if (error) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"RDRouterClock::ReceiveRouterTime() error: %1%") % rdhelper::Utf82WString(error.message()));
    } else {
        const std::wstring text = answer.GetParamString(kParamTime).value;
        ptime time(not_a_date_time);
        try {
            time = ParseAnswerTime(rdhelper::WStringToUtf8(text));
        } catch (const std::exception& e) {
            // The parser names the router's text in its message.
            RD_LOG(rdhelper::LogLevel::Error,
                   L"RDRouterClock::ReceviedRouterTime exception: " +
                       rdclientbase::HelperFuncs::LogField(rdhelper::Utf8ToWString(e.what()), 128));
        }
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"RDRouterClock: received router time: %1%") %
                                             rdclientbase::HelperFuncs::LogField(text, 64));
        if (time.is_not_a_date_time()) {
            RD_LOG(rdhelper::LogLevel::Warning, L"RecevieRouterTime received invalid time");
        } else {
            {
                std::lock_guard lock(m_storedMutex);
                m_reference->SetTime(time);
                m_storedTime = time;
            }
            NotifyTimeAvailable(time);
            m_timeReceived->signal(text);
            next = kRefreshSeconds;
        }
    }
    ScheduleNextRequest(LimitToCounterWrap(next, m_durationTimer->GetMilliseconds()));
}

void RDRouterClock::OnAnswerTimeout(const boost::system::error_code& error)
{
    if (error)
        return;
    if (!GetTime().is_not_a_date_time())
        return;
    RD_LOG(rdhelper::LogLevel::Info, L"RDRouterClock no answer received to last request, retry");
    m_requestOutstanding = false;
    ScheduleNextRequest(0);
}

void RDRouterClock::NotifyTimeAvailable(const ptime& time)
{
    std::vector<TimeCallback> taken;
    {
        std::lock_guard lock(m_callbackMutex);
        taken.swap(m_waitingCallbacks);
    }
    // Last registered first; each is gone once it has run.
    while (!taken.empty()) {
        TimeCallback callback = std::move(taken.back());
        taken.pop_back();
        callback(time);
    }
}

void RDRouterClock::OnLoginStateChanged(const std::wstring&, bool previous)
{
    if (previous || !IsLoggedIn())
        return;
    RD_LOG(rdhelper::LogLevel::Verbose, L"RDRouterClock: new connection available");
    if (GetTime().is_not_a_date_time())
        ScheduleNextRequest(0);
}

} // namespace rdnetwork
