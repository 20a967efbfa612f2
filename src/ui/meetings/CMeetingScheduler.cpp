#include "ui/meetings/CMeetingScheduler.h"

#include "core/Logging.h"
#include "gui/buddy/AccountSession.h"
#include "gui/buddy/CBListRoot.h"

namespace rdgui {

std::shared_ptr<CMeetingScheduler> CMeetingScheduler::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CMeetingScheduler::GetInstance");
    static const std::shared_ptr<CMeetingScheduler> instance(new CMeetingScheduler);
    return instance;
}

void CMeetingScheduler::ListenToAccountSessions()
{
    const std::shared_ptr<CMeetingScheduler> scheduler = GetInstance();
    SetAccountSessionNotices({[scheduler](const auto& session) { scheduler->OnSignedIn(session); },
                              [scheduler] { scheduler->OnSignedOut(); }});
}

void CMeetingScheduler::OnSignedIn(const std::shared_ptr<rdguibackend::Detail::AccountSessionData>& session)
{
    std::lock_guard lock(m_lock);
    m_session = session;
}

void CMeetingScheduler::OnSignedOut()
{
    std::lock_guard lock(m_lock);
    m_session.reset();
}

std::shared_ptr<rdguibackend::Detail::AccountSessionData> CMeetingScheduler::GetAccountSession() const
{
    std::lock_guard lock(m_lock);
    return m_session;
}

} // namespace rdgui
