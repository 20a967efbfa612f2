#include "gui/account/LoginKey.h"

#include "core/Logging.h"
#include "session/ClientBaseHelpers.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <mutex>

namespace rdguibackend::Detail {
namespace loginkey {
namespace {

namespace K = rdshared::UserSettingsKeys;

constexpr int32_t kLoginKeyAllFlags = LoginKey::kFlagsAutoLogin | LoginKey::kFlagsOneTimeAutoLogin;

std::mutex& LoginKeyStrategyLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ILoginKeyStorageStrategy>& LoginKeyStrategy()
{
    static std::shared_ptr<ILoginKeyStorageStrategy> strategy;
    return strategy;
}

int32_t ReadLoginFlags()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(K::BuddyLoginFlags) : 0;
}

void WriteLoginFlags(int32_t flags)
{
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        settings->SetValue(K::BuddyLoginFlags, flags, false, rdhelper::ChangedByLogic);
}

// Overwrites the characters before the string lets go of them.
void WipeLoginText(std::wstring& text)
{
    std::fill(text.begin(), text.end(), L'\0');
    text.clear();
}

} // namespace
} // namespace loginkey

using namespace loginkey;

void LoginKeyStorage::SetStrategy(std::shared_ptr<ILoginKeyStorageStrategy> strategy)
{
    std::lock_guard lock(LoginKeyStrategyLock());
    LoginKeyStrategy() = std::move(strategy);
}

std::shared_ptr<ILoginKeyStorageStrategy> LoginKeyStorage::GetStrategy()
{
    std::lock_guard lock(LoginKeyStrategyLock());
    return LoginKeyStrategy();
}

void LoginKeyStorage::SaveToStorage(const LoginSecret& secret)
{
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose)
        rdhelper::Log(boost::wformat(L"LoginKeyStorage::SaveToStorage: saving login secret: password empty:%1% "
                                     L"token empty:%2%") %
                          (secret.password.empty() ? L"true" : L"false") % (secret.token.empty() ? L"true" : L"false"),
                      rdhelper::LogLevel::Verbose);
    if (const auto strategy = GetStrategy())
        strategy->Save(secret.password, rdguibackend::Account::LoginToken{secret.tokenId, secret.token, secret.tokenSecret});
}

void LoginKeyStorage::LoadFromStorage(LoginSecret& secret)
{
    const auto strategy = GetStrategy();
    if (!strategy)
        return;
    rdguibackend::Account::LoginToken token;
    strategy->Load(secret.password, token);
    secret.tokenId = token.tokenId;
    secret.token = std::move(token.token);
    secret.tokenSecret = std::move(token.tokenSecret);
}

void LoginKeyStorage::DeleteFromStorage()
{
    if (const auto strategy = GetStrategy())
        strategy->Delete();
}

LoginKey::LoginKey(bool transient) : m_transient(transient)
{
    if (m_transient)
        return;
    LoginKeyStorage::LoadFromStorage(m_secret);
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        m_loginName = settings->GetString(K::BuddyLoginName);
}

void LoginKey::SetAutoLoginEnabled(bool enabled)
{
    if (m_transient)
        return;
    const int32_t flags = ReadLoginFlags();
    WriteLoginFlags(enabled ? flags | kFlagsAutoLogin : flags & ~kFlagsAutoLogin);
}

bool LoginKey::IsAutoLoginEnabled() const
{
    if (m_transient)
        return false;
    const int32_t flags = ReadLoginFlags();
    return (flags & kFlagsAutoLogin) != 0 && (flags & kFlagsOneTimeAutoLogin) == 0;
}

void LoginKey::SetLoginName(const std::wstring& name)
{
    if (m_readOnly || name == m_loginName)
        return;
    m_loginName = name;
    if (m_transient)
        return;
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        settings->SetValue(K::BuddyLoginName, m_loginName, false, rdhelper::ChangedByLogic);
}

std::wstring LoginKey::GetLoginName() const { return m_loginName; }

void LoginKey::SetAccountId(uint32_t accountId)
{
    if (!m_readOnly)
        m_accountId = accountId;
}

uint32_t LoginKey::GetAccountId() const { return m_accountId; }

void LoginKey::SetPassword(const std::wstring& password)
{
    if (m_readOnly || password == rdclientbase::kPasswordPlaceholder)
        return;
    StorePassword(password);
}

void LoginKey::SetTfaHandler(rdguibackend::Account::TfaHandler handler) { m_tfaHandler = std::move(handler); }

std::wstring LoginKey::GetPasswordPlaceholder() const
{
    return HasPassword() || HasToken() ? std::wstring(rdclientbase::kPasswordPlaceholder) : std::wstring();
}

void LoginKey::SetToken(const rdguibackend::Account::LoginToken& token)
{
    if (!m_readOnly)
        StoreToken(token);
}

bool LoginKey::IsLoginDataAvailable() const
{
    return (!m_loginName.empty() || m_accountId != 0) && (HasPassword() || HasToken());
}

void LoginKey::SetAccountVisibility(rdguibackend::Account::AccountVisibility visibility)
{
    if (!m_readOnly)
        m_visibility = visibility;
}

rdguibackend::Account::LoginToken LoginKey::GetToken() const
{
    return rdguibackend::Account::LoginToken{m_secret.tokenId, m_secret.token, m_secret.tokenSecret};
}

bool LoginKey::HasPassword() const { return !m_secret.password.empty(); }

bool LoginKey::HasToken() const { return m_secret.tokenId != 0 && !m_secret.token.empty(); }

void LoginKey::StorePassword(const std::wstring& password)
{
    WipeLoginText(m_secret.token);
    WipeLoginText(m_secret.tokenSecret);
    m_secret.tokenId = 0;
    WipeLoginText(m_secret.password);
    m_secret.password = password;
    if (!m_transient)
        SaveOrDeleteSecret();
}

void LoginKey::StoreToken(const rdguibackend::Account::LoginToken& token)
{
    WipeLoginText(m_secret.password);
    WipeLoginText(m_secret.token);
    WipeLoginText(m_secret.tokenSecret);
    m_secret.tokenId = token.tokenId;
    m_secret.token = token.token;
    m_secret.tokenSecret = token.tokenSecret;
    if (!m_transient)
        SaveOrDeleteSecret();
}

void LoginKey::SaveOrDeleteSecret()
{
    // A transient key's secret never reaches the stored one, whoever asks.
    if (m_transient)
        return;
    if ((ReadLoginFlags() & kLoginKeyAllFlags) != 0)
        LoginKeyStorage::SaveToStorage(m_secret);
    else
        LoginKeyStorage::DeleteFromStorage();
}

void LoginKey::DeleteSecret()
{
    WipeLoginText(m_secret.password);
    WipeLoginText(m_secret.token);
    WipeLoginText(m_secret.tokenSecret);
    m_secret.tokenId = 0;
    if (!m_transient)
        LoginKeyStorage::DeleteFromStorage();
}

void LoginKey::SetOneTimeAutoLogin(bool on)
{
    const int32_t flags = ReadLoginFlags();
    const bool autoLogin = (flags & kFlagsAutoLogin) != 0;
    const bool oneTime = (flags & kFlagsOneTimeAutoLogin) != 0;
    int32_t result;
    if (on)
        result = autoLogin ? flags : flags | kFlagsOneTimeAutoLogin;
    else
        result = autoLogin && oneTime ? flags & ~kLoginKeyAllFlags : flags & ~kFlagsOneTimeAutoLogin;
    WriteLoginFlags(result);
}

bool LoginKey::IsOneTimeAutoLogin() const
{
    return !m_transient && (ReadLoginFlags() & kFlagsOneTimeAutoLogin) != 0;
}

LoginKey* AsLoginKey(const std::shared_ptr<rdguibackend::Account::ILoginKey>& key) { return dynamic_cast<LoginKey*>(key.get()); }

} // namespace rdguibackend::Detail
