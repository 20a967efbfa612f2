/*
 * Passes sign-in data through to the back end's login key and reads it back from there, keeping no
 * copy of its own. A wrapper may hold no key: the setters then do nothing and the getters answer
 * false, 0 or empty.
 */
#include "ui/account/AccountLoginKeyWrapper.h"

#include "ui/account/BuddyLoginToken.h"

namespace rdgui {

AccountLoginKeyWrapper::AccountLoginKeyWrapper(std::shared_ptr<rdguibackend::Account::ILoginKey> key)
    : m_key(std::move(key))
{
}

void AccountLoginKeyWrapper::setAccountId(uint32_t accountId)
{
    if (m_key)
        m_key->SetAccountId(accountId);
}

void AccountLoginKeyWrapper::setToken(const BuddyLoginToken& token)
{
    if (!m_key)
        return;
    // The back end has its own token type, so the three parts are copied over and handed on in one
    // call.
    rdguibackend::Account::LoginToken value;
    value.tokenId = token.tokenId();
    value.token = token.token();
    value.tokenSecret = token.tokenSecret();
    m_key->SetToken(value);
}

void AccountLoginKeyWrapper::setLoginName(const std::wstring& name)
{
    if (m_key)
        m_key->SetLoginName(name);
}

void AccountLoginKeyWrapper::setPassword(const std::wstring& password)
{
    if (m_key)
        m_key->SetPassword(password);
}

void AccountLoginKeyWrapper::setAutoLoginEnabled(bool enabled)
{
    if (m_key)
        m_key->SetAutoLoginEnabled(enabled);
}

void AccountLoginKeyWrapper::setAccountVisibility(int visibility)
{
    // The plain int becomes the back end's type here, so callers need not use that type.
    if (m_key)
        m_key->SetAccountVisibility(rdguibackend::Account::AccountVisibility(visibility));
}

bool AccountLoginKeyWrapper::isLoginDataAvailable() const { return m_key && m_key->IsLoginDataAvailable(); }

bool AccountLoginKeyWrapper::isAutoLoginEnabled() const { return m_key && m_key->IsAutoLoginEnabled(); }

std::wstring AccountLoginKeyWrapper::loginName() const { return m_key ? m_key->GetLoginName() : std::wstring(); }

uint32_t AccountLoginKeyWrapper::accountId() const { return m_key ? m_key->GetAccountId() : 0; }

} // namespace rdgui
