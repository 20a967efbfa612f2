#include "ui/account/AccountWrapper.h"

#include "core/Logging.h"
#include "gui/account/Account.h"
#include "gui/account/LoginKey.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/kit/MainThreadDispatcher.h"

namespace rdgui {

std::shared_ptr<AccountWrapper> AccountWrapper::init()
{
    const auto dispatcher = MainThreadDispatcher::GetInstance();
    return std::make_shared<AccountWrapper>(
        rdguibackend::Detail::Account::Create(dispatcher, dispatcher, ListRootInstance.Get()));
}

AccountWrapper::AccountWrapper(std::shared_ptr<rdguibackend::Detail::IAccountBackend> account)
    : m_account(std::move(account))
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"AccountWrapper::AccountWrapper");
    if (!m_account)
        return;
    m_loginState.store(m_account->GetLoginState());
    m_loggedIn.store(m_account->IsLoggedIn());
    // The signal comes on the interface's thread; the wrapper may go first.
    m_loginStateConnection = m_account->ConnectLoginStateChanged(
        [this](rdguibackend::Account::LoginState state) { LoginStateChanged(int(state)); });
    m_visibility.store(m_account->GetVisibility());
    m_visibilityConnection = m_account->ConnectVisibilityChanged(
        [this](rdguibackend::Account::AccountVisibility visibility) { setAccountVisibility(int(visibility)); });
}

AccountWrapper::~AccountWrapper() = default;

void AccountWrapper::LoginStateChanged(int state)
{
    willChangeValueForKey(kKeyAccountLoginState);
    m_loginState.store(state);
    didChangeValueForKey(kKeyAccountLoginState);
    setAccountLoggedIn(state == rdguibackend::Account::LoggedIn);
}

void AccountWrapper::setAccountLoggedIn(bool loggedIn)
{
    if (m_loggedIn.load() == loggedIn)
        return;
    willChangeValueForKey(kKeyAccountLoggedIn);
    m_loggedIn.store(loggedIn);
    didChangeValueForKey(kKeyAccountLoggedIn);
}

void AccountWrapper::setAccountVisibility(int visibility)
{
    willChangeValueForKey(kKeyAccountVisibility);
    m_visibility.store(visibility);
    didChangeValueForKey(kKeyAccountVisibility);
}

void AccountWrapper::changeAccountVisibility(int visibility)
{
    if (m_account)
        m_account->SetVisibility(visibility, nullptr);
}

void AccountWrapper::reloadAccountVisibility()
{
    if (m_account)
        setAccountVisibility(m_account->GetVisibility());
}

bool AccountWrapper::isLoggingIn() const { return m_account && m_account->IsLoggingIn(); }

std::wstring AccountWrapper::loginName() const { return m_account ? m_account->GetLoginName() : std::wstring(); }

void AccountWrapper::tryAutoLoginWithAccountVisibility(int visibility)
{
    if (m_account)
        m_account->TryAutoLogin(std::make_shared<rdguibackend::Account::LoginCallback>(), visibility);
}

void AccountWrapper::saveForOneTimeAutologin()
{
    if (m_account)
        m_account->SaveForOneTimeAutologin();
}

void AccountWrapper::endCurrentSessionAndDeleteToken(bool deleteToken)
{
    if (m_account && m_account->IsLoggedIn())
        m_account->Logout(deleteToken, nullptr);
}

void AccountWrapper::logout(bool deleteToken)
{
    if (m_account)
        m_account->Logout(deleteToken, nullptr);
}

void AccountWrapper::deleteLoginSecret()
{
    if (m_account)
        m_account->DeleteLoginSecret(std::make_shared<rdguibackend::Detail::LoginKey>(false));
}

} // namespace rdgui
