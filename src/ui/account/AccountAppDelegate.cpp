#include "ui/account/AccountAppDelegate.h"

#include "gui/account/IAccount.h"
#include "ui/account/AccountWrapper.h"
#include "ui/sessionwidgets/BackendRoot.h"

namespace rdgui {

std::shared_ptr<AccountWrapper> AccountAppDelegate::account()
{
    if (m_chosen)
        return m_chosen;
    // Made again when the root's account is another one: a wrapper serves one account.
    const auto backend = rdviewmodel::GetAccount();
    if (!backend)
        return nullptr;
    std::shared_ptr<AccountWrapper> wrapper = m_shared.lock();
    if (!wrapper || wrapper->GetAccount() != backend) {
        wrapper = std::make_shared<AccountWrapper>(backend);
        m_shared = wrapper;
    }
    return wrapper;
}

void AccountAppDelegate::setAccount(std::shared_ptr<AccountWrapper> account) { m_chosen = std::move(account); }

void AccountAppDelegate::releaseAccount()
{
    m_chosen.reset();
    m_shared.reset();
}

AccountAppDelegate& accountAppDelegate()
{
    // Never destroyed; it holds no wrapper of its own beyond one set explicitly.
    static AccountAppDelegate* const instance = new AccountAppDelegate();
    return *instance;
}

} // namespace rdgui
