#include "gui/buddy/AccountSession.h"

#include "core/Logging.h"

#include <utility>

namespace rdguibackend {

void Detail::Account::Logout(bool deleteToken)
{
    RD_LOG(rdhelper::LogLevel::Info, deleteToken ? L"Account::Logout (delete token)" : L"Account::Logout");
    std::lock_guard lock(m_lock);
    m_logoutCalls.push_back(deleteToken);
}

std::vector<bool> Detail::Account::TakeLogoutCalls()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_logoutCalls, {});
}

} // namespace rdguibackend
