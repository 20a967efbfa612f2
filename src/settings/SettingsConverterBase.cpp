#include "settings/SettingsConverterBase.h"

#include "core/Logging.h"

namespace rdhelper {

ConversionResult SettingsConverterBase::Convert(const std::wstring& name, const PropertyValue& value, bool flag)
{
    auto it = m_mapping.find(name);
    if (it == m_mapping.end())
        return {};
    return {ConvertedSetting{it->second, value, flag}};
}

void SettingsConverterBase::AddMapping(const std::string& name, const std::wstring& key)
{
    m_mapping.insert_or_assign(Utf82WString(name), key);
}

} // namespace rdhelper
