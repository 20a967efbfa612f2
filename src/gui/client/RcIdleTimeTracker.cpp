#include "gui/client/RcIdleTimeTracker.h"

#include "gui/shell/LocalizedStrings.h"
#include "gui/client/CClient.h"
#include "gui/client/InactiveTimeLimits.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/CIOService.h"
#include "session/CServerClientBase.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace rdgui {
namespace {

// The count-down notification: shown with the flags and kind of a lasting notice.
constexpr uint32_t kIdleWarningFlags = 1;
constexpr int32_t kIdleWarningKind = 1;
constexpr int kIdlePartnerNameOptions = 0;

// The notification's data is only touched on the main thread, in the order of the steps: also a
// close from the main thread itself queues behind a refresh still waiting there.
void IdleNoticeOnMainThread(std::function<void()> function)
{
    if (const auto loop = CMainThreadCall::GetLoop())
        loop->Post(std::move(function));
    else
        function();
}

std::unique_ptr<rdhelper::CDeadlineTimer> MakeIdleTimer()
{
    auto* service = rdhelper::CIOService::GetIOService();
    return service ? std::make_unique<rdhelper::CDeadlineTimer>(*service) : nullptr;
}

} // namespace

RcIdleTimeTracker::RcIdleTimeTracker(std::weak_ptr<CClient> session)
    : m_session(std::move(session)), m_timer(MakeIdleTimer()), m_inactiveMinutes(GetInactiveTime())
{
    m_checkInterval = std::chrono::minutes(m_inactiveMinutes) - std::chrono::seconds(GetWarningSeconds(m_inactiveMinutes));
}

RcIdleTimeTracker::~RcIdleTimeTracker()
{
    if (m_timer)
        m_timer->Cancel();
    CloseWarning();
}

void RcIdleTimeTracker::Start()
{
    // A negative setting is not a time-out: it would end every session at once.
    if (m_inactiveMinutes <= 0)
        return;
    StartWait(m_checkInterval);
}

void RcIdleTimeTracker::OnInput()
{
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(m_inputLock);
    m_inputSeen = true;
    m_remainingAtInput = m_expiry - now;
}

void RcIdleTimeTracker::Arm(Clock::duration duration, void (RcIdleTimeTracker::*step)())
{
    if (!m_timer)
        return;
    {
        std::lock_guard lock(m_inputLock);
        m_expiry = Clock::now() + duration;
        m_timer->ExpiresAt(m_expiry);
    }
    m_timer->AsyncWait([weak = weak_from_this(), step](const boost::system::error_code& error) {
        if (error == boost::asio::error::operation_aborted)
            return;
        if (const auto self = weak.lock())
            ((*self).*step)();
    });
}

void RcIdleTimeTracker::StartWait(Clock::duration duration)
{
    {
        std::lock_guard lock(m_inputLock);
        m_inputSeen = false;
        m_remainingAtInput = m_checkInterval;
    }
    Arm(duration, &RcIdleTimeTracker::OnWaitExpired);
}

void RcIdleTimeTracker::OnWaitExpired()
{
    bool inputSeen = false;
    Clock::duration remaining{};
    {
        std::lock_guard lock(m_inputLock);
        inputSeen = m_inputSeen;
        remaining = m_remainingAtInput;
    }
    if (inputSeen) {
        // The next wait ends exactly one interval after the last input.
        StartWait(m_checkInterval - remaining);
        return;
    }
    auto warning = std::make_shared<TrayNotificationData>();
    warning->flags = kIdleWarningFlags;
    warning->iconType = kIdleWarningKind;
    const std::weak_ptr<RcIdleTimeTracker> weak = weak_from_this();
    const auto react = [weak] {
        if (const auto self = weak.lock())
            self->OnInput();
    };
    warning->closeCallback = react;
    warning->windowClickCallback = react;
    m_warning = std::move(warning);
    m_secondsLeft = GetWarningSeconds(m_inactiveMinutes);
    Tick();
}

void RcIdleTimeTracker::Tick()
{
    if (m_warning) {
        std::wstring text;
        try {
            const auto session = m_session.lock();
            const std::wstring name =
                session ? rdshared::CServerClientBase::GetParticipantNameOf(session, kIdlePartnerNameOptions) : L"";
            text = (boost::wformat(GetLocalizedWString(L"IDS_SESSION_TIMEOUT_TIMING_OUT")) %
                    std::to_wstring(m_secondsLeft) % name)
                       .str();
        } catch (const boost::io::format_error&) {
            text.clear();
        }
        const auto window = MainWindowInstance.Get();
        if (!text.empty() && window) {
            IdleNoticeOnMainThread([window, data = m_warning, text = std::move(text)] {
                data->message = text;
                window->ShowNotification(data);
            });
        }
    }
    if (m_secondsLeft < 1) {
        TimeOut();
        return;
    }
    Arm(std::chrono::seconds(1), &RcIdleTimeTracker::OnTick);
}

void RcIdleTimeTracker::OnTick()
{
    bool inputSeen = false;
    {
        std::lock_guard lock(m_inputLock);
        inputSeen = m_inputSeen;
    }
    if (inputSeen) {
        CloseWarning();
        StartWait(m_checkInterval);
        return;
    }
    --m_secondsLeft;
    Tick();
}

void RcIdleTimeTracker::CloseWarning()
{
    const std::shared_ptr<TrayNotificationData> warning = std::move(m_warning);
    m_warning.reset();
    if (!warning)
        return;
    const auto window = MainWindowInstance.Get();
    if (!window)
        return;
    IdleNoticeOnMainThread([window, warning] {
        if (warning->notificationId != 0)
            window->DismissNotification(warning->notificationId);
    });
}

void RcIdleTimeTracker::TimeOut()
{
    CloseWarning();
    if (const auto session = m_session.lock()) {
        session->SetEndReason(CClient::kEndReasonIdleTimeout);
        session->Stop(false);
    }
}

} // namespace rdgui
