// An account object for interface tests: it records each sign-in's key and callback and lets the
// test set the login state (which it signals like the real account) and answer the sign-in.
#pragma once

#include "gui/account/IAccount.h"

#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>
#include <vector>

namespace rdtest {

class FakeAccountBackend : public rdguibackend::Detail::IAccountBackend {
public:
    using State = rdguibackend::Account::LoginState;

    struct SignIn {
        std::shared_ptr<rdguibackend::Account::ILoginKey> key;
        rdguibackend::Account::LoginCallbackPtr callback;
    };

    void SetState(State state)
    {
        state_ = state;
        stateChanged_(state);
    }
    // Answers the last sign-in.
    void Succeed()
    {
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
    boost::signals2::connection ConnectVisibilityChanged(const rdguibackend::Account::VisibilitySlot&) override
    {
        return {};
    }
    State GetLoginState() const override { return state_; }
    uint32_t GetAccountId() const override { return 0; }
    std::wstring GetLoginName() const override { return {}; }
    bool IsLoggedIn() const override { return state_ == rdguibackend::Account::LoggedIn; }
    bool IsLoggingIn() const override { return state_ == rdguibackend::Account::LoggingIn; }
    void SetVisibility(rdguibackend::Account::AccountVisibility visibility,
                       rdguibackend::Account::SuccessCallback) override
    {
        visibilities.push_back(visibility);
    }
    rdguibackend::Account::AccountVisibility GetVisibility() const override { return 0; }
    void SaveForOneTimeAutologin() override {}
    void TryAutoLogin(rdguibackend::Account::LoginCallbackPtr, rdguibackend::Account::AccountVisibility) override {}
    void Login(std::shared_ptr<rdguibackend::Account::ILoginKey> key,
               rdguibackend::Account::LoginCallbackPtr callback) override
    {
        signIns.push_back({std::move(key), std::move(callback)});
        SetState(rdguibackend::Account::LoggingIn);
    }
    void Logout(bool, rdguibackend::Account::SuccessCallback) override
    {
        ++logouts;
        SetState(rdguibackend::Account::LoggedOut);
    }
    void DeleteLoginSecret(std::shared_ptr<rdguibackend::Account::ILoginKey>) override {}
    bool IsLoginKeyTransient() const override { return false; }
    void CreateLoginToken(rdguibackend::Account::LoginTokenCallback) override {}
    void ChangePassword(const std::wstring&, const std::wstring&, rdguibackend::Account::SuccessCallback) override {}
    void DisconnectAll() override { stateChanged_.disconnect_all_slots(); }
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> GetSessionData() const override { return nullptr; }
    void Relogin() override {}

    std::vector<SignIn> signIns;
    std::vector<rdguibackend::Account::AccountVisibility> visibilities;
    int logouts = 0;

private:
    State state_ = rdguibackend::Account::LoggedOut;
    boost::signals2::signal<void(State)> stateChanged_;
};

} // namespace rdtest
