// The view-model back end's root: made once at start-up, it holds the account object and hears
// of the account's server session; released at shut-down.
#pragma once

#include "gui/account/IAccount.h"

#include <memory>

namespace rdguibackend::Detail {
class Account;
}

namespace rdviewmodel {

namespace Detail {

class BackendRoot : public rdguibackend::Detail::IAccountSessionClient {
public:
    explicit BackendRoot(std::shared_ptr<rdguibackend::Detail::Account> account);
    ~BackendRoot() override;

    std::shared_ptr<rdguibackend::Detail::IAccountBackend> GetAccount() const;

    // Nothing of the session's course concerns the root yet.
    void LoginStarting() override {}
    void LoggedIn(const std::shared_ptr<rdguibackend::Detail::AccountSessionData>&,
                  const std::shared_ptr<rdhelper::BCommand>&) override
    {
    }
    void LogoutStarting() override {}
    void SessionEnded() override {}

private:
    std::shared_ptr<rdguibackend::Detail::Account> m_account;
};

} // namespace Detail

// Installs the login-key storage and makes the process-wide root with its account object, over
// the main thread's dispatcher and the contacts-list root; an earlier root is released. The
// account refers back to the root only weakly, so neither keeps the other alive.
void CreateBackendRoot();
// The process-wide root; empty before CreateBackendRoot and after DestroyBackendRoot.
std::shared_ptr<Detail::BackendRoot> GetBackendRoot();
// Disconnects the account from the settings and its listeners and releases the root.
void DestroyBackendRoot();
// The account of the back-end root; empty without a root.
std::shared_ptr<rdguibackend::Detail::IAccountBackend> GetAccount();

} // namespace rdviewmodel
