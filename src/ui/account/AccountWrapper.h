// The interface's wrapper of the back end's account, which the application delegate keeps. Until
// the account window is built it only holds the account and logs its creation.
#pragma once

#include <memory>

namespace rdguibackend {
class Account;
}

namespace rdgui {

class AccountWrapper {
public:
    explicit AccountWrapper(std::shared_ptr<rdguibackend::Account> account);

    const std::shared_ptr<rdguibackend::Account>& GetAccount() const { return m_account; }

private:
    std::shared_ptr<rdguibackend::Account> m_account;
};

} // namespace rdgui
