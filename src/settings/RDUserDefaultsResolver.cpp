#include "settings/RDUserDefaultsResolver.h"

#include "settings/ISettings.h"

namespace rdhelper {

std::shared_ptr<RDUserDefaultsResolver> RDUserDefaultsResolver::userDefaultsResolverWithSettings(
    const std::shared_ptr<ISettings>& settings)
{
    return std::make_shared<RDUserDefaultsResolver>(settings);
}

RDUserDefaultsResolver::RDUserDefaultsResolver(const std::shared_ptr<ISettings>& settings) : m_settings(settings)
{
}

std::shared_ptr<ISettings> RDUserDefaultsResolver::settingsForProperty(const std::wstring& key,
                                                                       uint64_t* propertyType) const
{
    std::shared_ptr<ISettings> settings = m_settings.lock();
    if (!settings || !settings->HasProperty(key))
        return {};
    if (propertyType)
        *propertyType = settings->GetPropertyFlags(key).ToUInt64();
    return settings;
}

std::set<std::wstring> RDUserDefaultsResolver::knownProperies() const
{
    std::set<std::wstring> keys;
    if (std::shared_ptr<ISettings> settings = m_settings.lock())
        settings->ForEachProperty(
            [&keys](const std::wstring& key, const std::shared_ptr<Property>&, const PropertyValue&) {
                keys.insert(key);
            },
            true);
    return keys;
}

} // namespace rdhelper
