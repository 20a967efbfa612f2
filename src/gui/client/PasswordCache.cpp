#include "gui/client/PasswordCache.h"

#include "gui/client/PasswordDialogStatus.h"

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

} // namespace rdgui
