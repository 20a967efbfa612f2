// The process's instant-support case: the session code of the customer's support session, and
// the customer's name and problem description that go to the supporter. No server side of instant
// support exists yet: the case asks for no session and only logs that it was connected to the main
// window logic; what the window sets is kept and reported to the case's observers. Any thread.
#pragma once

#include "gui/account/IAccount.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdgui {

class CMainWindow;

class InstantSupportCase {
public:
    // Connects the case to the main window logic and starts its work.
    void Initialize(const std::weak_ptr<CMainWindow>& mainWindow);
    // Asks for a new dynamic support session.
    void CreateNewSupportSession();
    // True when the session code came with the application bundle, not on request.
    bool HasFixedSessionCode() const;
    // Forgets the session, its code and its description.
    void ResetSession();

    // The session code's number; 0 without a session.
    int64_t SessionIdentifier() const;
    std::wstring Name() const;
    std::wstring DescriptionText() const;
    void SetName(const std::wstring& name);
    void SetNameAndDescriptionText(const std::wstring& name, const std::wstring& description);
    // Signs the account in to the configured support account with a key that is never stored.
    static constexpr rdguibackend::Account::AccountVisibility kCustomAccountVisibility = 3;
    void LogIntoCustomAccount(const std::shared_ptr<rdguibackend::Account::IAccount>& account, uint32_t accountId,
                              const rdguibackend::Account::LoginToken& token,
                              rdguibackend::Account::LoginCallbackPtr callback) const;

    // Called after every change or setting of the case, on that thread, until the returned
    // subscription is dropped.
    std::shared_ptr<void> ConnectChanged(std::function<void()> changed);

private:
    void Changed();

    mutable std::mutex m_lock;
    bool m_fixedSessionCode = false;
    int64_t m_sessionIdentifier = 0;
    std::wstring m_name;
    std::wstring m_description;
    // Shared with the subscriptions, which may outlive the case.
    struct Observers {
        std::mutex lock;
        uint64_t next = 0;
        std::map<uint64_t, std::function<void()>> functions;
    };
    std::shared_ptr<Observers> m_observers = std::make_shared<Observers>();
};

} // namespace rdgui
