// The common part of the settings converters: a table from foreign names to property keys. A
// name in the table converts to one entry with the value and the flag unchanged. Derived
// converters fill the table in their constructors and may answer further names themselves.
#pragma once

#include "settings/ISettingsConverter.h"

#include <map>
#include <string>

namespace rdhelper {

class SettingsConverterBase : public ISettingsConverter {
public:
    // Exact, case-sensitive look-up.
    ConversionResult Convert(const std::wstring& name, const PropertyValue& value, bool flag) override;

    // Replaces an earlier key for the same name.
    void AddMapping(const std::string& name, const std::wstring& key);

private:
    std::map<std::wstring, std::wstring> m_mapping;
};

} // namespace rdhelper
