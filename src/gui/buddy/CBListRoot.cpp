#include "gui/buddy/CBListRoot.h"

#include "core/Logging.h"
#include "core/ModuleType.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcBuddyCommandHandler.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>
#include <utility>

namespace rdgui {

CBListRoot::CBListRoot() { RD_LOG(rdhelper::LogLevel::Verbose, L"CBListRoot::CBListRoot"); }

CBListRoot::~CBListRoot() = default;

void CBListRoot::AttachIpcHandler(const std::shared_ptr<CBListRoot>& root)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CBListRoot::AttachIpcHandler");
    const std::shared_ptr<InterProcessGUI> link = InterProcessGUIInstance.Get();
    if (!root || !link)
        return;
    auto handler = IpcBuddyCommandHandler::Create(link, root);
    std::lock_guard lock(root->m_lock);
    root->m_ipcHandler = std::move(handler);
}

std::shared_ptr<IpcBuddyCommandHandler> CBListRoot::GetIpcHandler() const
{
    std::lock_guard lock(m_lock);
    return m_ipcHandler;
}

uint32_t CBListRoot::GetLoggedInAccountID() const
{
    std::lock_guard lock(m_lock);
    return m_account.accountId;
}

uint32_t CBListRoot::GetAccountValue() const
{
    std::lock_guard lock(m_lock);
    return m_accountValue;
}

uint32_t CBListRoot::GetAccountFlags() const
{
    std::lock_guard lock(m_lock);
    return m_account.accountFlags;
}

std::wstring CBListRoot::GetAccountName() const
{
    std::lock_guard lock(m_lock);
    return m_account.accountName;
}

void CBListRoot::SetLoggedInAccount(uint32_t accountId, uint32_t accountValue, uint32_t flags, std::wstring name)
{
    std::lock_guard lock(m_lock);
    m_account.accountId = accountId;
    m_accountValue = accountValue;
    m_account.accountFlags = flags;
    m_account.accountName = std::move(name);
}

rdbuddytypes::tAccountProperties CBListRoot::GetAccountData() const
{
    std::lock_guard lock(m_lock);
    return m_account;
}

void CBListRoot::SetAccountData(const rdbuddytypes::tAccountProperties& account)
{
    std::lock_guard lock(m_lock);
    m_account = account;
}

std::string CBListRoot::GetAccountPictureURL() const
{
    std::lock_guard lock(m_lock);
    return m_account.accountPictureUrl;
}

void CBListRoot::SetAccountPictureURL(std::string url)
{
    std::lock_guard lock(m_lock);
    m_account.accountPictureUrl = std::move(url);
}

std::wstring CBListRoot::GetBuddyDisplayName(uint32_t accountId, const std::wstring& fallback) const
{
    std::wstring name;
    if (rdhelper::IsFullVersionModule()) {
        std::shared_lock lock(m_listLock);
        for (const Group& group : m_groups) {
            const auto found = std::find_if(group.contacts.begin(), group.contacts.end(),
                                            [accountId](const Contact& contact) { return contact.accountId == accountId; });
            if (found != group.contacts.end()) {
                name = found->displayName;
                break;
            }
        }
    }
    if (!name.empty())
        return name;
    return fallback.empty() ? std::wstring(kUnknownUser) : fallback;
}

void CBListRoot::AddContact(uint32_t groupId, uint32_t accountId, std::wstring displayName)
{
    std::unique_lock lock(m_listLock);
    auto group = std::find_if(m_groups.begin(), m_groups.end(), [groupId](const Group& g) { return g.id == groupId; });
    if (group == m_groups.end())
        group = m_groups.insert(m_groups.end(), Group{groupId, {}});
    group->contacts.push_back({accountId, std::move(displayName)});
}

void CBListRoot::ClearList()
{
    std::unique_lock lock(m_listLock);
    m_groups.clear();
}

bool IsAccountLoggedIn()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdshared::UserSettingsKeys::BuddyLoginState);
}

} // namespace rdgui
