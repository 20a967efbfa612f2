#include "gui/client/PasswordCache.h"

#include "gui/client/PasswordDialogStatus.h"
#include "settings/ISettings.h"
#include "settings/UserSettingsKeys.h"

#include <utility>

namespace rdgui {

PasswordCache& PasswordCache::Instance()
{
    static PasswordCache cache;
    return cache;
}

PasswordCache::~PasswordCache() { Clear(); }

std::shared_ptr<PasswordDialogStatus> PasswordCache::Find(const std::wstring& partnerId)
{
    std::lock_guard lock(m_lock);
    const auto entry = m_entries.find(partnerId);
    return entry == m_entries.end() ? nullptr : entry->second->Copy();
}

void PasswordCache::Put(const std::wstring& partnerId, std::shared_ptr<PasswordDialogStatus> status)
{
    if (!status)
        return;
    std::lock_guard lock(m_lock);
    m_entries[partnerId] = std::move(status);
}

void PasswordCache::Clear()
{
    std::map<std::wstring, std::shared_ptr<PasswordDialogStatus>> entries;
    {
        std::lock_guard lock(m_lock);
        entries.swap(m_entries);
    }
    // Outside the lock: each record wipes its secrets as it goes, or, while a running login still
    // holds it, when that login lets go.
    entries.clear();
}

std::size_t PasswordCache::Size()
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

void PasswordCache::FollowCachingSetting(const std::shared_ptr<rdhelper::ISettings>& settings)
{
    m_cachingSetting.disconnect();
    if (!settings)
        return;
    // The settings are read again: the signal's value need not be the new one.
    const std::weak_ptr<rdhelper::ISettings> weak = settings;
    m_cachingSetting = settings->ConnectChanged(
        rdshared::UserSettingsKeys::CachePasswords, rdhelper::BoolChangedSlot([this, weak](const std::wstring&, bool) {
            const auto current = weak.lock();
            if (current && !current->GetBool(rdshared::UserSettingsKeys::CachePasswords))
                Clear();
        }));
}

} // namespace rdgui
