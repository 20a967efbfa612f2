#include "ui/account/AccountWrapper.h"

#include "core/Logging.h"

namespace rdgui {

AccountWrapper::AccountWrapper(std::shared_ptr<rdguibackend::Detail::Account> account)
    : m_account(std::move(account))
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"AccountWrapper::AccountWrapper");
}

void AccountWrapper::setAccountLoggedIn(bool loggedIn)
{
    if (m_loggedIn.load() == loggedIn)
        return;
    willChangeValueForKey(kKeyAccountLoggedIn);
    m_loggedIn.store(loggedIn);
    didChangeValueForKey(kKeyAccountLoggedIn);
}

} // namespace rdgui
