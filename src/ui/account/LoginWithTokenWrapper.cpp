#include "ui/account/LoginWithTokenWrapper.h"

#include "gui/account/AccountTypes.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountLogin.h"
#include "ui/account/AccountLoginKeyWrapper.h"
#include "ui/account/AccountWrapper.h"
#include "ui/account/BuddyLoginToken.h"

namespace rdgui {

struct LoginWithTokenWrapper::StateObserver : rdhelper::IKeyValueObserver {
    void ObserveValueForKeyPath(const std::wstring& keyPath, const rdhelper::KeyValueObservable&) override
    {
        if (const auto wrapper = owner.lock())
            wrapper->observeValueForKeyPath(keyPath);
    }
    std::weak_ptr<LoginWithTokenWrapper> owner;
};

std::shared_ptr<LoginWithTokenWrapper> LoginWithTokenWrapper::init() { return init(accountAppDelegate().account()); }

std::shared_ptr<LoginWithTokenWrapper> LoginWithTokenWrapper::init(std::shared_ptr<AccountWrapper> account)
{
    std::shared_ptr<LoginWithTokenWrapper> wrapper(new LoginWithTokenWrapper());
    wrapper->Setup(std::move(account));
    return wrapper;
}

LoginWithTokenWrapper::~LoginWithTokenWrapper()
{
    if (m_observed && m_observer)
        m_observed->removeObserver(m_observer.get(), kLoginStateKey);
}

void LoginWithTokenWrapper::Setup(std::shared_ptr<AccountWrapper> account)
{
    m_accountLogin = std::make_shared<AccountLogin>();
    const std::weak_ptr<LoginWithTokenWrapper> weak = weak_from_this();
    m_accountLogin->setLoginSuccessCallback([weak] {
        if (const auto self = weak.lock())
            self->executeCallback(true);
    });
    m_accountLogin->setLoginFailureCallback([weak](const rdguibackend::ErrorCode&) {
        if (const auto self = weak.lock())
            self->executeCallback(false);
    });
    if (account)
        account->changeAccountVisibility(kVisibility);
    m_accountLogin->setAccount(account);
    if (account) {
        m_observer = std::make_shared<StateObserver>();
        m_observer->owner = weak;
        account->addObserver(m_observer, kLoginStateKey);
        m_observed = std::move(account);
    }
}

void LoginWithTokenWrapper::loginAccountWithId(uint32_t accountId, const std::wstring& token, uint32_t tokenId,
                                               Completion requestFinished)
{
    setCallback(std::move(requestFinished));
    if (!m_accountLogin)
        return;
    BuddyLoginToken loginToken;
    loginToken.setToken(token);
    loginToken.setTokenId(tokenId);
    m_accountLogin->createLoginKey(true);
    m_accountLogin->accountLoginKey()->setAccountId(accountId);
    m_accountLogin->accountLoginKey()->setToken(loginToken);
    m_waiting = true;
    if (ReadyToSignIn())
        StartSignIn();
}

bool LoginWithTokenWrapper::ReadyToSignIn() const
{
    const auto& account = m_accountLogin ? m_accountLogin->account() : nullptr;
    return account && account->accountLoginState() == rdguibackend::Account::LoggedOut &&
           m_accountLogin->accountLoginKey() && m_accountLogin->accountLoginKey()->isLoginDataAvailable();
}

void LoginWithTokenWrapper::StartSignIn()
{
    m_waiting = false;
    m_accountLogin->login();
}

void LoginWithTokenWrapper::executeCallback(bool success)
{
    m_loginDidFinish = true;
    // The verdict ends the request whose completion it reaches, also one that was still waiting
    // behind the running sign-in: it must not sign in on its own at a later sign-out.
    m_waiting = false;
    if (const Completion callback = std::exchange(m_callback, nullptr))
        callback(success);
}

void LoginWithTokenWrapper::observeValueForKeyPath(const std::wstring& keyPath)
{
    // Only a request that waits starts: the signed-out state that follows a failed sign-in would
    // otherwise start the same refused sign-in again, without end.
    if (keyPath == kLoginStateKey && m_waiting && ReadyToSignIn())
        StartSignIn();
}

void LoginWithTokenWrapper::shutdown()
{
    if (m_observed && m_observer)
        m_observed->removeObserver(m_observer.get(), kLoginStateKey);
    m_observed.reset();
    m_waiting = false;
    if (m_accountLogin)
        m_accountLogin->logout();
    m_accountLogin.reset();
}

} // namespace rdgui
