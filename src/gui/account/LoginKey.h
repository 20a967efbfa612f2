// A login key: what one sign-in needs (login name or account ID, the password or a login token,
// the visibility, the two-factor handler). A persistent key mirrors the user settings and keeps
// its secret through the process's login-key storage; a transient one touches neither.
#pragma once

#include "gui/account/AccountTypes.h"

#include <memory>
#include <string>

namespace rdguibackend::Detail {

struct LoginSecret {
    std::wstring password;
    uint32_t tokenId = 0;
    std::wstring token;
    std::wstring tokenSecret;
};

class ILoginKeyStorageStrategy {
public:
    virtual ~ILoginKeyStorageStrategy() = default;
    virtual void Load(std::wstring& password, rdguibackend::Account::LoginToken& token) = 0;
    virtual void Save(const std::wstring& password, const rdguibackend::Account::LoginToken& token) = 0;
    virtual void Delete() = 0;
};

// The process-wide strategy; start-up installs one before any key is made.
class LoginKeyStorage {
public:
    static void SetStrategy(std::shared_ptr<ILoginKeyStorageStrategy> strategy);
    static std::shared_ptr<ILoginKeyStorageStrategy> GetStrategy();
    static void SaveToStorage(const LoginSecret& secret);
    static void LoadFromStorage(LoginSecret& secret);
    static void DeleteFromStorage();
};

class LoginKey : public rdguibackend::Account::ILoginKey {
public:
    static constexpr int32_t kFlagsAutoLogin = 0x07;
    static constexpr int32_t kFlagsOneTimeAutoLogin = 0x38;

    explicit LoginKey(bool transient);

    void SetAutoLoginEnabled(bool enabled) override;
    bool IsAutoLoginEnabled() const override;
    void SetLoginName(const std::wstring& name) override;
    std::wstring GetLoginName() const override;
    void SetAccountId(uint32_t accountId) override;
    uint32_t GetAccountId() const override;
    void SetPassword(const std::wstring& password) override;
    void SetTfaHandler(rdguibackend::Account::TfaHandler handler) override;
    std::wstring GetPasswordPlaceholder() const override;
    void SetToken(const rdguibackend::Account::LoginToken& token) override;
    bool IsLoginDataAvailable() const override;
    void SetAccountVisibility(rdguibackend::Account::AccountVisibility visibility) override;

    bool IsTransient() const { return m_transient; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool IsReadOnly() const { return m_readOnly; }
    std::wstring GetPassword() const { return m_secret.password; }
    rdguibackend::Account::LoginToken GetToken() const;
    bool HasPassword() const;
    bool HasToken() const;
    rdguibackend::Account::TfaHandler GetTfaHandler() const { return m_tfaHandler; }
    rdguibackend::Account::AccountVisibility GetAccountVisibility() const { return m_visibility; }
    void StoreVisibility(rdguibackend::Account::AccountVisibility visibility) { m_visibility = visibility; }
    void StorePassword(const std::wstring& password);
    void StoreToken(const rdguibackend::Account::LoginToken& token);
    void SaveOrDeleteSecret();
    void DeleteSecret();
    void SetOneTimeAutoLogin(bool on);
    bool IsOneTimeAutoLogin() const;

private:
    const bool m_transient;
    bool m_readOnly = false;
    std::wstring m_loginName;
    uint32_t m_accountId = 0;
    rdguibackend::Account::TfaHandler m_tfaHandler;
    rdguibackend::Account::AccountVisibility m_visibility = 3;
    LoginSecret m_secret;
};

// The key behind an interface pointer, or null when it is some other implementation.
LoginKey* AsLoginKey(const std::shared_ptr<rdguibackend::Account::ILoginKey>& key);

} // namespace rdguibackend::Detail
