// Serves the user-defaults bridge with the keys of one settings object, which it only observes:
// once the settings object is gone the resolver knows no key.
#pragma once

#include "settings/RDUserDefaultsProtocols.h"

#include <memory>

namespace rdhelper {

class RDUserDefaultsResolver : public RDUserDefaultsSettingsResolving {
public:
    static std::shared_ptr<RDUserDefaultsResolver> userDefaultsResolverWithSettings(
        const std::shared_ptr<ISettings>& settings);
    explicit RDUserDefaultsResolver(const std::shared_ptr<ISettings>& settings);

    std::shared_ptr<ISettings> settingsForProperty(const std::wstring& key, uint64_t* propertyType) const override;
    // The names of all properties of the settings object.
    std::set<std::wstring> knownProperies() const override;

    std::weak_ptr<ISettings> settings() const { return m_settings; }

private:
    const std::weak_ptr<ISettings> m_settings;
};

} // namespace rdhelper
