#include "ui/account/AccountAppDelegate.h"

#include "gui/account/IAccount.h"
#include "ui/account/AccountWrapper.h"
#include "ui/sessionwidgets/BackendRoot.h"

namespace rdgui {

std::shared_ptr<AccountWrapper> AccountAppDelegate::account()
{
    if (m_chosen)
        return m_account;
    // Made again when the root's account is another one, so that no wrapper outlives its account.
    const auto backend = rdviewmodel::GetAccount();
    if (!backend)
        m_account.reset();
    else if (!m_account || m_account->GetAccount() != backend)
        m_account = std::make_shared<AccountWrapper>(backend);
    return m_account;
}

void AccountAppDelegate::setAccount(std::shared_ptr<AccountWrapper> account)
{
    m_chosen = account != nullptr;
    m_account = std::move(account);
}

void AccountAppDelegate::releaseAccount()
{
    m_chosen = false;
    m_account.reset();
}

AccountAppDelegate& accountAppDelegate()
{
    // Never destroyed: a wrapper is let go of explicitly, before the back end ends.
    static AccountAppDelegate* const instance = new AccountAppDelegate();
    return *instance;
}

} // namespace rdgui
