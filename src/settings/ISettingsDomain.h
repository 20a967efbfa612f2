// One layer of settings values (enforced, persistent or default) as the property handler reads
// it: a key-to-value map behind a lock.
#pragma once

#include "core/PropertyValue.h"

#include <functional>
#include <string>

namespace rdhelper {

class ISettingsDomain {
public:
    using ForEachCallback = std::function<void(const std::wstring& key, const PropertyValue& value)>;

    virtual ~ISettingsDomain() = default;

    // Inserts or replaces; an undefined value is stored like any other and keeps the key present.
    virtual void SetValue(const std::wstring& key, const PropertyValue& value) = 0;
    // Undefined when the key is absent.
    virtual PropertyValue GetValue(const std::wstring& key) const = 0;
    // Visits every key in code-unit order; the callback may read this domain.
    virtual void ForEach(const ForEachCallback& callback) const = 0;
};

} // namespace rdhelper
