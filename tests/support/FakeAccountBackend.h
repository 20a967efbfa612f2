// An account object for interface tests: it records each sign-in's key and callback and lets the
// test set the login state (which it signals like the real account) and answer the sign-in.
#pragma once

#include "gui/account/IAccount.h"

#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>
#include <vector>

namespace rdtest {

// A test plays the account's server side through this double: the code under test calls Login,
// Logout or SetVisibility, which mostly record what was asked, and the test then moves the state
// on with SetState, Succeed, Fail or SetVisibilityNow, whose signals reach the connected slots in
// the calling thread.
class FakeAccountBackend : public rdguibackend::Detail::IAccountBackend {
public:
    using State = rdguibackend::Account::LoginState;

    struct SignIn {
        std::shared_ptr<rdguibackend::Account::ILoginKey> key;
        rdguibackend::Account::LoginCallbackPtr callback;
    };

    void SetState(State state)
    {
        // Stored before it is signalled, so a slot that calls GetLoginState or IsLoggedIn already
        // sees the new state.
        state_ = state;
        stateChanged_(state);
    }
    // Answers the last sign-in.
    void Succeed()
    {
        // The state changes before the callback runs, so the callback finds the account logged in.
        // At least one Login must have come before, since back() of an empty vector is undefined.
        SetState(rdguibackend::Account::LoggedIn);
        signIns.back().callback->CallResult(std::make_shared<rdguibackend::Account::LoginResult>());
    }
    void Fail(const rdguibackend::ErrorCode& error)
    {
        SetState(rdguibackend::Account::LoggedOut);
        signIns.back().callback->CallError(error);
    }

    boost::signals2::connection ConnectLoginStateChanged(const rdguibackend::Account::LoginStateSlot& slot) override
    {
        return stateChanged_.connect(slot);
    }
    boost::signals2::connection ConnectVisibilityChanged(const rdguibackend::Account::VisibilitySlot& slot) override
    {
        return visibilityChanged_.connect(slot);
    }
    void SetVisibilityNow(rdguibackend::Account::AccountVisibility visibility)
    {
        // This is the visibility taking effect. SetVisibility only notes the wish in visibilities,
        // leaving GetVisibility unchanged and its callback uncalled.
        visibility_ = visibility;
        visibilityChanged_(visibility);
    }
    State GetLoginState() const override { return state_; }
    // Gives 0 in each state but LoggedIn, so a test may set accountId ahead of the sign-in.
    uint32_t GetAccountId() const override { return IsLoggedIn() ? accountId : 0; }
    std::wstring GetLoginName() const override { return loginName; }
    bool IsLoggedIn() const override { return state_ == rdguibackend::Account::LoggedIn; }
    bool IsLoggingIn() const override { return state_ == rdguibackend::Account::LoggingIn; }
    void SetVisibility(rdguibackend::Account::AccountVisibility visibility,
                       rdguibackend::Account::SuccessCallback) override
    {
        visibilities.push_back(visibility);
    }
    rdguibackend::Account::AccountVisibility GetVisibility() const override { return visibility_; }
    void SaveForOneTimeAutologin() override {}
    void TryAutoLogin(rdguibackend::Account::LoginCallbackPtr, rdguibackend::Account::AccountVisibility visibility) override
    {
        autoLogins.push_back(visibility);
    }
    void Login(std::shared_ptr<rdguibackend::Account::ILoginKey> key,
               rdguibackend::Account::LoginCallbackPtr callback) override
    {
        // Kept before LoggingIn is signalled, so a slot that reacts to that state finds this
        // sign-in in signIns and could even answer it.
        signIns.push_back({std::move(key), std::move(callback)});
        SetState(rdguibackend::Account::LoggingIn);
    }
    void Logout(bool deleteToken, rdguibackend::Account::SuccessCallback callback) override
    {
        ++logouts;
        logoutDeletedToken = deleteToken;
        // The callback is kept and not run: the state goes to LoggedOut at once, while the test
        // decides when, or whether, the logout is confirmed.
        logoutCallback = std::move(callback);
        SetState(rdguibackend::Account::LoggedOut);
    }
    void DeleteLoginSecret(std::shared_ptr<rdguibackend::Account::ILoginKey>) override {}
    bool IsLoginKeyTransient() const override { return false; }
    void CreateLoginToken(rdguibackend::Account::LoginTokenCallback) override {}
    void ChangePassword(const std::wstring&, const std::wstring&, rdguibackend::Account::SuccessCallback) override {}
    void DisconnectAll() override
    {
        // Cuts the slots of both signals; the state itself stays as it was, and later changes are
        // stored but reach nobody until a new connect.
        stateChanged_.disconnect_all_slots();
        visibilityChanged_.disconnect_all_slots();
    }
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> GetSessionData() const override { return nullptr; }
    void Relogin() override {}

    std::vector<SignIn> signIns;
    std::vector<rdguibackend::Account::AccountVisibility> visibilities;
    std::vector<rdguibackend::Account::AccountVisibility> autoLogins;
    int logouts = 0;
    bool logoutDeletedToken = false;
    rdguibackend::Account::SuccessCallback logoutCallback;
    std::wstring loginName;
    // The account signed in, while signed in.
    uint32_t accountId = 0;

private:
    State state_ = rdguibackend::Account::LoggedOut;
    rdguibackend::Account::AccountVisibility visibility_ = 0;
    boost::signals2::signal<void(rdguibackend::Account::AccountVisibility)> visibilityChanged_;
    boost::signals2::signal<void(State)> stateChanged_;
};

} // namespace rdtest
