// The one object that holds the user's sign-in to an account: login state and visibility, the
// sign-in with a login key, following the network, login tokens and the account operations. The
// start-up makes it through the back-end root; every request leaves through its sender.
#pragma once

#include "core/ByteArrayTuple.h"
#include "gui/account/IAccount.h"
#include "gui/account/Sender.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdclientbase {
class IDispatcher;
}
namespace rdencrypt {
class CryptoKeyRSA;
}

namespace rdguibackend::Detail {

class AccountCommandHandler;
class AccountLogin;
class ILegacyBuddyList;
class LoginKey;

// What the account needs of its sender: the requests and the identity they are stamped with.
class IAccountSender : public ISender {
public:
    virtual void SetAccountData(uint32_t accountId, uint32_t sessionId, const rdhelper::ByteArrayTuple& sessionToken,
                                const std::shared_ptr<rdencrypt::CryptoKeyRSA>& signatureKey) = 0;
    // Drops every waiting request without a callback; at the back end's end.
    virtual void CancelPendingRequests() {}
};

// The account's links into the process; Create fills them with the process's own.
struct AccountLinks {
    std::shared_ptr<IAccountSender> sender;
    // Empty result when there is no IPC link.
    std::function<std::shared_ptr<AccountCommandHandler>(const std::shared_ptr<rdclientbase::IDispatcher>&)>
        createCommandHandler;
    std::function<void(uint32_t valueId, int64_t value)> sendValueToService;
};

class Account : public IAccountBackend, public std::enable_shared_from_this<Account> {
public:
    // Value ID and value the service is told of after each sign-in.
    static constexpr uint32_t kServiceValueIdSignedIn = 17;
    static constexpr int64_t kServiceValueSignedIn = 1;
    // Network losses while signing in before the sign-in is given up.
    static constexpr int32_t kMaxLoginRetries = 4;
    static constexpr uint32_t kLoginTokenLifetime = 60;

    static constexpr uint8_t kRequestLoginToken = 97;
    static constexpr uint8_t kRequestPasswordSalt = 100;
    static constexpr uint8_t kRequestSetPassword = 17;
    static constexpr uint8_t kRequestLogout = 5;
    static constexpr uint8_t kRequestVisibility = 33;
    static constexpr uint8_t kRequestDeleteToken = 98;

    static constexpr uint8_t kParamAccountId = 6;
    static constexpr uint8_t kParamServerMessage = 3;
    static constexpr uint8_t kParamAccountName = 4;
    static constexpr uint8_t kParamValidation = 11;
    static constexpr uint8_t kParamClientId = 16;
    static constexpr uint8_t kParamVisibility = 39;
    static constexpr uint8_t kParamAccountKey = 90;
    static constexpr uint8_t kParamSalt = 97;
    static constexpr uint8_t kParamVerifier = 99;
    static constexpr uint8_t kParamTokenId = 100;
    static constexpr uint8_t kParamTokenSecret = 101;
    static constexpr uint8_t kParamKeepToken = 200;
    static constexpr uint8_t kParamAccountFlags = 202;
    static constexpr uint8_t kParamLifetime = 203;
    static constexpr uint8_t kParamOldVerifier = 203;

    static constexpr uint32_t kAccountFlagV2 = 0x1;
    static constexpr uint32_t kAccountFlagUpgraded = 0x2;
    static constexpr uint32_t kFeatureAccountUpgrade = 0x80000;
    // The server message that asks the user to confirm the account by mail.
    static constexpr uint32_t kServerMessageValidation = 33;
    // The visibility error after which the server session is restarted.
    static constexpr uint32_t kServerMessageRelogin = 9;

    static constexpr size_t kTokenLength = 96;
    static constexpr size_t kTokenSecretLength = 16;
    static constexpr uint32_t kMinSessionTokenMatch = 16;

    static std::shared_ptr<Account> Create(const std::shared_ptr<rdclientbase::IDispatcher>& interfaceDispatcher,
                                           const std::shared_ptr<rdclientbase::IDispatcher>& workDispatcher,
                                           const std::shared_ptr<ILegacyBuddyList>& legacyBuddyList);
    static std::shared_ptr<Account> Create(const std::shared_ptr<rdclientbase::IDispatcher>& interfaceDispatcher,
                                           const std::shared_ptr<rdclientbase::IDispatcher>& workDispatcher,
                                           const std::shared_ptr<ILegacyBuddyList>& legacyBuddyList,
                                           AccountLinks links);
    ~Account() override;
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Visibility 0..3 as the value plus one; anything else as 0.
    static uint32_t ToWireVisibility(rdguibackend::Account::AccountVisibility visibility);
    static bool IsNetworkOnline();
    static uint32_t GetClientId();

    void SetSessionClient(std::weak_ptr<IAccountSessionClient> client);

    boost::signals2::connection ConnectLoginStateChanged(const rdguibackend::Account::LoginStateSlot& slot) override;
    boost::signals2::connection ConnectVisibilityChanged(const rdguibackend::Account::VisibilitySlot& slot) override;
    rdguibackend::Account::LoginState GetLoginState() const override { return m_loginState.load(); }
    uint32_t GetAccountId() const override;
    std::wstring GetLoginName() const override;
    bool IsLoggedIn() const override;
    bool IsLoggingIn() const override;
    void SetVisibility(rdguibackend::Account::AccountVisibility visibility,
                       rdguibackend::Account::SuccessCallback callback) override;
    rdguibackend::Account::AccountVisibility GetVisibility() const override { return m_visibility.load(); }
    void SaveForOneTimeAutologin() override;
    void TryAutoLogin(rdguibackend::Account::LoginCallbackPtr callback,
                      rdguibackend::Account::AccountVisibility visibility) override;
    void Login(std::shared_ptr<rdguibackend::Account::ILoginKey> key,
               rdguibackend::Account::LoginCallbackPtr callback) override;
    void Logout(bool deleteToken, rdguibackend::Account::SuccessCallback callback) override;
    void DeleteLoginSecret(std::shared_ptr<rdguibackend::Account::ILoginKey> key) override;
    bool IsLoginKeyTransient() const override;
    void CreateLoginToken(rdguibackend::Account::LoginTokenCallback callback) override;
    void ChangePassword(const std::wstring& newPassword, const std::wstring& oldPassword,
                        rdguibackend::Account::SuccessCallback callback) override;
    void DisconnectAll() override;
    std::shared_ptr<AccountSessionData> GetSessionData() const override;
    void Relogin() override;

private:
    Account(std::shared_ptr<rdclientbase::IDispatcher> interfaceDispatcher,
            std::shared_ptr<rdclientbase::IDispatcher> workDispatcher,
            const std::shared_ptr<ILegacyBuddyList>& legacyBuddyList, AccountLinks links);

    void LoginInternal(const std::shared_ptr<rdguibackend::Account::ILoginKey>& key);
    void StartLogin();
    void OnLoginSucceeded(uint32_t sessionId, const rdhelper::ByteArrayTuple& sessionToken,
                          const std::shared_ptr<rdhelper::BCommand>& response);
    void CreateLoginToken(uint32_t lifetime, const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher,
                          rdguibackend::Account::LoginTokenCallback callback);
    void SendLoginToken(uint32_t lifetime, const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher,
                        const rdguibackend::Account::LoginTokenCallback& callback);
    void SendNewPassword(const std::shared_ptr<rdhelper::BCommand>& saltResponse, const std::wstring& newPassword,
                         const std::wstring& oldPassword, const rdguibackend::Account::SuccessCallback& callback);
    void OnVisibilityError(const std::shared_ptr<rdhelper::BCommand>& response, const ErrorCode& error,
                           const rdguibackend::Account::SuccessCallback& callback);
    void InitCommandHandler();
    void OnSessionEnded(const rdhelper::ByteArrayTuple& token);
    void SetNewLoginState(rdguibackend::Account::LoginState state);
    void LoginError(const ErrorCode& error);
    void OnNetworkStateChanged(bool online);
    rdguibackend::Account::LoginState LoggedOutState() const;
    LoginKey* CurrentKey() const;
    void PostError(const rdguibackend::Account::SuccessCallback& callback, const ErrorCode& error) const;

    std::shared_ptr<rdclientbase::IDispatcher> m_interfaceDispatcher;
    std::shared_ptr<rdclientbase::IDispatcher> m_workDispatcher;
    std::weak_ptr<ILegacyBuddyList> m_legacyBuddyList;
    AccountLinks m_links;
    std::shared_ptr<IAccountSender> m_sender;
    std::weak_ptr<IAccountSessionClient> m_sessionClient;
    std::shared_ptr<AccountLogin> m_accountLogin;
    rdguibackend::Account::LoginCallbackPtr m_loginCallback;
    int32_t m_loginRetryCount = 0;
    std::shared_ptr<AccountSessionData> m_sessionData;
    std::shared_ptr<AccountCommandHandler> m_commandHandler;
    std::atomic<rdguibackend::Account::LoginState> m_loginState{rdguibackend::Account::Offline};
    std::atomic<rdguibackend::Account::AccountVisibility> m_visibility{0};
    std::shared_ptr<rdguibackend::Account::ILoginKey> m_loginKey;
    boost::signals2::signal<void(rdguibackend::Account::LoginState)> m_loginStateChanged;
    boost::signals2::signal<void(rdguibackend::Account::AccountVisibility)> m_visibilityChanged;
    bool m_visibilityRequestPending = false;
    // From a logout's request until its state change has run.
    bool m_logoutPending = false;
    boost::signals2::scoped_connection m_loggedInConnection;
    boost::signals2::scoped_connection m_clientIdConnection;
};

} // namespace rdguibackend::Detail
