#include "gui/buddy/CBListRoot.h"

#include "core/Logging.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <utility>

namespace rdgui {

CBListRoot::CBListRoot() { RD_LOG(rdhelper::LogLevel::Verbose, L"CBListRoot::CBListRoot"); }

void CBListRoot::AttachIpcHandler(const std::shared_ptr<CBListRoot>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CBListRoot::AttachIpcHandler");
}

uint32_t CBListRoot::GetLoggedInAccountID() const
{
    std::lock_guard lock(m_lock);
    return m_accountId;
}

uint32_t CBListRoot::GetAccountValue() const
{
    std::lock_guard lock(m_lock);
    return m_accountValue;
}

uint32_t CBListRoot::GetAccountFlags() const
{
    std::lock_guard lock(m_lock);
    return m_accountFlags;
}

std::wstring CBListRoot::GetAccountName() const
{
    std::lock_guard lock(m_lock);
    return m_accountName;
}

void CBListRoot::SetLoggedInAccount(uint32_t accountId, uint32_t accountValue, uint32_t flags, std::wstring name)
{
    std::lock_guard lock(m_lock);
    m_accountId = accountId;
    m_accountValue = accountValue;
    m_accountFlags = flags;
    m_accountName = std::move(name);
}

std::string CBListRoot::GetAccountPictureURL() const
{
    std::lock_guard lock(m_lock);
    return m_pictureURL;
}

void CBListRoot::SetAccountPictureURL(std::string url)
{
    std::lock_guard lock(m_lock);
    m_pictureURL = std::move(url);
}

bool IsAccountLoggedIn()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdshared::UserSettingsKeys::BuddyLoginState);
}

} // namespace rdgui
