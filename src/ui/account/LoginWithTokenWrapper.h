// Signs the application's account in with an account ID and a login token handed to it, and
// tells a completion function whether that worked. The sign-in starts as soon as the account is
// signed out; until then the request waits. An owner calls shutdown before it lets go of the
// object. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdgui {

class AccountLogin;
class AccountWrapper;

class LoginWithTokenWrapper : public std::enable_shared_from_this<LoginWithTokenWrapper> {
public:
    using Completion = std::function<void(bool success)>;

    static constexpr const wchar_t* kLoginStateKey = L"accountLoginState";
    // The visibility the account is asked for when the wrapper is made.
    static constexpr int kVisibility = 3;

    // Over the application delegate's account wrapper, or the given one.
    static std::shared_ptr<LoginWithTokenWrapper> init();
    static std::shared_ptr<LoginWithTokenWrapper> init(std::shared_ptr<AccountWrapper> account);
    ~LoginWithTokenWrapper();
    LoginWithTokenWrapper(const LoginWithTokenWrapper&) = delete;
    LoginWithTokenWrapper& operator=(const LoginWithTokenWrapper&) = delete;

    // Stores the completion and a new transient key with the token (its secret stays empty);
    // signs in at once when the account is signed out, else when it becomes so. A second request
    // replaces the first one's completion and key.
    void loginAccountWithId(uint32_t accountId, const std::wstring& token, uint32_t tokenId,
                            Completion requestFinished);
    // The sign-in ended: the completion runs once and is cleared.
    void executeCallback(bool success);
    // A change of the account's login state.
    void observeValueForKeyPath(const std::wstring& keyPath);
    // Stops observing the account, signs it out and lets go of the login object.
    void shutdown();

    const std::shared_ptr<AccountLogin>& accountLogin() const { return m_accountLogin; }
    void setAccountLogin(std::shared_ptr<AccountLogin> login) { m_accountLogin = std::move(login); }
    bool loginDidFinish() const { return m_loginDidFinish; }
    void setLoginDidFinish(bool finished) { m_loginDidFinish = finished; }
    const Completion& callback() const { return m_callback; }
    void setCallback(Completion callback) { m_callback = std::move(callback); }

private:
    struct StateObserver;

    LoginWithTokenWrapper() = default;
    void Setup(std::shared_ptr<AccountWrapper> account);
    bool ReadyToSignIn() const;
    void StartSignIn();

    bool m_loginDidFinish = false;
    std::shared_ptr<AccountLogin> m_accountLogin;
    Completion m_callback;
    std::shared_ptr<StateObserver> m_observer;
    std::shared_ptr<AccountWrapper> m_observed;
    // A stored request that has not started its sign-in yet.
    bool m_waiting = false;
};

} // namespace rdgui
