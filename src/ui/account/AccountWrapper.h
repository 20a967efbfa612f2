// The interface's wrapper of the back end's account, which the application delegate keeps and
// the remote-control toolbar observes: the login state ("accountLoginState", and whether someone
// is signed in, "accountLoggedIn"), visibility, automatic sign-in, logout and the stored secret.
#pragma once

#include "settings/KeyValueObservable.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace rdguibackend::Detail {
class IAccountBackend;
}

namespace rdgui {

class AccountWrapper : public rdhelper::KeyValueObservable {
public:
    static constexpr const wchar_t* kKeyAccountLoggedIn = L"accountLoggedIn";
    static constexpr const wchar_t* kKeyAccountLoginState = L"accountLoginState";
    static constexpr const wchar_t* kKeyAccountVisibility = L"accountVisibility";

    // With an account object of its own over the main-thread dispatcher and the contacts list.
    static std::shared_ptr<AccountWrapper> init();
    // Wraps the given account (may be empty).
    explicit AccountWrapper(std::shared_ptr<rdguibackend::Detail::IAccountBackend> account);
    ~AccountWrapper() override;

    const std::shared_ptr<rdguibackend::Detail::IAccountBackend>& GetAccount() const { return m_account; }
    bool isAccountLoggedIn() const { return m_loggedIn.load(); }
    // Observers of "accountLoggedIn" hear a change only.
    void setAccountLoggedIn(bool loggedIn);
    // The login state's number; observers of "accountLoginState" hear each change.
    int accountLoginState() const { return m_loginState.load(); }
    // The visibility last seen; observers of "accountVisibility" hear each change.
    int accountVisibility() const { return m_visibility.load(); }
    // Asks for a new visibility; the new value arrives later through the account's signal.
    void changeAccountVisibility(int visibility);
    // Reads the account's visibility again and tells the observers.
    void reloadAccountVisibility();
    // Asked of the account each time: false or empty without one.
    bool isLoggingIn() const;
    std::wstring loginName() const;
    void tryAutoLogin() { tryAutoLoginWithAccountVisibility(0); }
    void tryAutoLoginWithAccountVisibility(int visibility);
    void saveForOneTimeAutologin();
    // Signs out only a signed-in account.
    void endCurrentSession() { endCurrentSessionAndDeleteToken(false); }
    void endCurrentSessionAndDeleteToken(bool deleteToken);
    void logout(bool deleteToken);
    void deleteLoginSecret();

private:
    void LoginStateChanged(int state);
    void setAccountVisibility(int visibility);

    std::shared_ptr<rdguibackend::Detail::IAccountBackend> m_account;
    std::atomic<bool> m_loggedIn{false};
    std::atomic<int> m_loginState{0};
    std::atomic<int> m_visibility{0};
    boost::signals2::scoped_connection m_loginStateConnection;
    boost::signals2::scoped_connection m_visibilityConnection;
};

} // namespace rdgui
