// The interface's sign-in object: it makes the login key a sign-in uses (with the two-factor
// handler that leads to the dialog), asks the account wrapper's account to sign in with it and
// reports the outcome to a success or a failure function, once per sign-in. Main thread only.
#pragma once

#include "gui/account/AccountTypes.h"
#include "ui/account/AccountLoginGUI.h"

#include <functional>
#include <memory>

namespace rdgui {

class AccountLoginKeyWrapper;
class AccountWrapper;

// The console's page that sends the validation e-mail again, in the interface's language; empty
// when the console's address cannot be made.
std::wstring ValidationURL();

class AccountLogin : public std::enable_shared_from_this<AccountLogin> {
public:
    using SuccessCallback = std::function<void()>;
    using FailureCallback = std::function<void(const rdguibackend::ErrorCode& error)>;

    static constexpr const wchar_t* kVisibleLine =
        L"AccountLoginGUI::CreateLoginKey(): [OnlineState] System is set to Visible.";
    // The visibility of every key made here.
    static constexpr rdguibackend::Account::AccountVisibility kVisibility = 0;

    // An error the account server reported, and its code for an account not validated yet: that
    // one offers to send the validation e-mail again.
    static constexpr int32_t kServerErrorCategory = 2;
    static constexpr int32_t kNotValidatedCode = 34;

    // Whether a failed sign-in's error is told to the user here, in a box of its own.
    static bool ShowsBoxFor(const rdguibackend::ErrorCode& error)
    {
        return error.category == kServerErrorCategory && (error.code == kNotValidatedCode || !error.message.empty());
    }

    // What asks the user for a two-factor code; the interface registers it at start. Without
    // one a two-factor step is aborted.
    static void SetTfaDialog(AccountLoginGUI::ShowDialog dialog);

    AccountLogin();
    ~AccountLogin();
    AccountLogin(const AccountLogin&) = delete;
    AccountLogin& operator=(const AccountLogin&) = delete;

    void setLoginSuccessCallback(SuccessCallback callback) { m_success = std::move(callback); }
    void setLoginFailureCallback(FailureCallback callback) { m_failure = std::move(callback); }
    void setLogoutSuccessCallback(SuccessCallback callback) { m_logoutSuccess = std::move(callback); }
    void setLogoutFailureCallback(FailureCallback callback) { m_logoutFailure = std::move(callback); }
    void setAccount(std::shared_ptr<AccountWrapper> account) { m_account = std::move(account); }
    const std::shared_ptr<AccountWrapper>& account() const { return m_account; }

    // A new key of the back end, kept as accountLoginKey; a transient one touches no setting.
    void createLoginKey(bool transient);
    const std::shared_ptr<AccountLoginKeyWrapper>& accountLoginKey() const { return m_key; }
    // A key made elsewhere (its two-factor handler its maker's); the next sign-in uses it.
    void setAccountLoginKey(std::shared_ptr<AccountLoginKeyWrapper> key) { m_key = std::move(key); }
    // To the key set now; nothing without one.
    void setAutoLoginEnabled(bool enabled);
    // Signs in with the key; false (and no outcome) without an account or a key.
    bool login();
    // Signs out and deletes the stored login token; a refusal is shown in a box and reported.
    void logout();
    bool IsWaitingForTfaCode() const { return m_gui && m_gui->IsWaitingForTfaCode(); }

private:
    std::shared_ptr<AccountWrapper> m_account;
    std::shared_ptr<AccountLoginGUI> m_gui;
    std::shared_ptr<AccountLoginKeyWrapper> m_key;
    SuccessCallback m_success;
    FailureCallback m_failure;
    SuccessCallback m_logoutSuccess;
    FailureCallback m_logoutFailure;
};

} // namespace rdgui
