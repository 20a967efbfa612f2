// The scheduler of planned meetings, one per process. Until meetings are built it plans nothing;
// it keeps the signed-in account's session for its meeting requests.
#pragma once

#include <memory>
#include <mutex>

namespace rdguibackend::Detail {
struct AccountSessionData;
}

namespace rdgui {

class CMeetingScheduler {
public:
    // Made on first use.
    static std::shared_ptr<CMeetingScheduler> GetInstance();
    // Has the contacts list tell the scheduler of every sign-in and sign-out.
    static void ListenToAccountSessions();

    void OnSignedIn(const std::shared_ptr<rdguibackend::Detail::AccountSessionData>& session);
    // Drops the session and the meetings planned with it.
    void OnSignedOut();
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> GetAccountSession() const;

private:
    CMeetingScheduler() = default;

    mutable std::mutex m_lock;
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> m_session;
};

} // namespace rdgui
