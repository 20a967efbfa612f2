// The interface's wrapper of the back end's account, which the application delegate keeps and
// the remote-control toolbar observes. Until the account window is built it holds the account
// and whether someone is signed in to it ("accountLoggedIn", false until set).
#pragma once

#include "settings/KeyValueObservable.h"

#include <atomic>
#include <memory>

namespace rdguibackend::Detail {
class Account;
}

namespace rdgui {

class AccountWrapper : public rdhelper::KeyValueObservable {
public:
    static constexpr const wchar_t* kKeyAccountLoggedIn = L"accountLoggedIn";

    explicit AccountWrapper(std::shared_ptr<rdguibackend::Detail::Account> account);

    const std::shared_ptr<rdguibackend::Detail::Account>& GetAccount() const { return m_account; }
    bool isAccountLoggedIn() const { return m_loggedIn.load(); }
    // Observers of "accountLoggedIn" hear a change only.
    void setAccountLoggedIn(bool loggedIn);

private:
    std::shared_ptr<rdguibackend::Detail::Account> m_account;
    std::atomic<bool> m_loggedIn{false};
};

} // namespace rdgui
