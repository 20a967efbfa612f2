// The plain settings domain: a locked, ordered map of values. It serves as a handler's default
// domain and is the base of the persistent domain.
#pragma once

#include "settings/ISettingsDomain.h"

#include <map>
#include <mutex>

namespace rdhelper {

class SettingsDomainBase : public virtual ISettingsDomain {
public:
    void SetValue(const std::wstring& key, const PropertyValue& value) override;
    PropertyValue GetValue(const std::wstring& key) const override;
    void ForEach(const ForEachCallback& callback) const override;

private:
    std::map<std::wstring, PropertyValue> m_values;
    mutable std::mutex m_mutex;
};

} // namespace rdhelper
