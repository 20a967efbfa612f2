// The interface's handle on a login key of the account back end: the sign-in dialog fills it with
// a login name and password, the token login with an account ID and a login token.
#pragma once

#include "gui/account/AccountTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdgui {

class BuddyLoginToken;

class AccountLoginKeyWrapper {
public:
    explicit AccountLoginKeyWrapper(std::shared_ptr<rdguibackend::Account::ILoginKey> key);

    const std::shared_ptr<rdguibackend::Account::ILoginKey>& loginKey() const { return m_key; }
    void setAccountId(uint32_t accountId);
    // Hands the token's ID, text and secret to the key.
    void setToken(const BuddyLoginToken& token);
    void setLoginName(const std::wstring& name);
    void setPassword(const std::wstring& password);
    void setAutoLoginEnabled(bool enabled);
    void setAccountVisibility(int visibility);
    bool isLoginDataAvailable() const;
    // Read from the key on every call: false, 0 or empty without one.
    bool isAutoLoginEnabled() const;
    std::wstring loginName() const;
    uint32_t accountId() const;

private:
    std::shared_ptr<rdguibackend::Account::ILoginKey> m_key;
};

} // namespace rdgui
