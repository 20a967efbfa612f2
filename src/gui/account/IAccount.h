// The account as its users see it: login state, visibility, sign-in and the account operations.
// The interface holds IAccount; the back end's root and the contacts list hold IAccountBackend.
#pragma once

#include "gui/account/AccountTypes.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdguibackend {

namespace Detail {
struct AccountSessionData;
}

namespace Account {

using LoginStateSlot = std::function<void(LoginState)>;
using VisibilitySlot = std::function<void(AccountVisibility)>;
using SuccessCallback = std::shared_ptr<ResultAndErrorCallback<Success>>;
using LoginCallbackPtr = std::shared_ptr<LoginCallback>;
using LoginTokenCallback = std::shared_ptr<ResultAndErrorCallback<const LoginToken&>>;

class IAccount {
public:
    virtual boost::signals2::connection ConnectLoginStateChanged(const LoginStateSlot& slot) = 0;
    virtual boost::signals2::connection ConnectVisibilityChanged(const VisibilitySlot& slot) = 0;
    virtual LoginState GetLoginState() const = 0;
    // 0 and empty unless signed in.
    virtual uint32_t GetAccountId() const = 0;
    virtual std::wstring GetLoginName() const = 0;
    virtual bool IsLoggedIn() const = 0;
    virtual bool IsLoggingIn() const = 0;
    virtual void SetVisibility(AccountVisibility visibility, SuccessCallback callback) = 0;
    virtual AccountVisibility GetVisibility() const = 0;
    virtual void SaveForOneTimeAutologin() = 0;
    // Signs in with the key stored in the settings when automatic sign-in is on.
    virtual void TryAutoLogin(LoginCallbackPtr callback, AccountVisibility visibility) = 0;
    virtual void Login(std::shared_ptr<ILoginKey> key, LoginCallbackPtr callback) = 0;
    virtual void Logout(bool deleteToken, SuccessCallback callback) = 0;
    virtual void DeleteLoginSecret(std::shared_ptr<ILoginKey> key) = 0;
    virtual bool IsLoginKeyTransient() const = 0;
    virtual void CreateLoginToken(LoginTokenCallback callback) = 0;
    virtual void ChangePassword(const std::wstring& newPassword, const std::wstring& oldPassword,
                                SuccessCallback callback) = 0;
    // At shut-down: no setting change or signal reaches a listener afterwards.
    virtual void DisconnectAll() = 0;
    virtual ~IAccount() = default;
};

} // namespace Account

namespace Detail {

class IAccountBackend : public rdguibackend::Account::IAccount {
public:
    // Set only while signed in.
    virtual std::shared_ptr<AccountSessionData> GetSessionData() const = 0;
    // Ends the server session and signs in again with the same key once the server confirmed.
    virtual void Relogin() = 0;
};

// Told of the course of the account's server session; the back-end root is one.
class IAccountSessionClient {
public:
    virtual void LoginStarting() = 0;
    virtual void LoggedIn(const std::shared_ptr<AccountSessionData>& sessionData,
                          const std::shared_ptr<rdhelper::BCommand>& loginResponse) = 0;
    virtual void LogoutStarting() = 0;
    virtual void SessionEnded() = 0;
    virtual ~IAccountSessionClient() = default;
};

} // namespace Detail

} // namespace rdguibackend
