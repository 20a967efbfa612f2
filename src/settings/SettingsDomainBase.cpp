#include "settings/SettingsDomainBase.h"

#include <utility>
#include <vector>

namespace rdhelper {

void SettingsDomainBase::SetValue(const std::wstring& key, const PropertyValue& value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert_or_assign(key, value);
}

PropertyValue SettingsDomainBase::GetValue(const std::wstring& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    return it == m_values.end() ? PropertyValue{} : it->second;
}

void SettingsDomainBase::ForEach(const ForEachCallback& callback) const
{
    // Walk a snapshot so that callbacks run unlocked (they may read this domain) and a
    // concurrent SetValue cannot invalidate the walk.
    std::vector<std::pair<std::wstring, PropertyValue>> snapshot;
    {
        std::lock_guard lock(m_mutex);
        snapshot.assign(m_values.begin(), m_values.end());
    }
    for (const auto& [key, value] : snapshot)
        callback(key, value);
}

} // namespace rdhelper
