// The three roles of the user-defaults bridge's parts: a resolver finds the settings object that
// knows a key, the enforced side tells whether a key is fixed by policy, and an observing
// delegate makes the settings change connection for a key path.
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace rdhelper {

class ISettings;

// Held while a key path has observers; empty when no connection could be made (yet).
using RDUserDefaultsConnection = std::shared_ptr<boost::signals2::connection>;

class RDUserDefaultsSettingsResolving {
public:
    virtual ~RDUserDefaultsSettingsResolving() = default;
    // The settings object that knows the key, and its 64-bit property flags through
    // `propertyType` when that is not null; empty and nothing written for an unknown key.
    virtual std::shared_ptr<ISettings> settingsForProperty(const std::wstring& key, uint64_t* propertyType) const = 0;
    virtual std::set<std::wstring> knownProperies() const = 0;
};

class RDUserDefaultsEnforced {
public:
    virtual ~RDUserDefaultsEnforced() = default;
    virtual bool isEnforcedForKey(const std::wstring& key) const = 0;
    virtual void registerDeferredObservationKeyPaths() = 0;
};

class RDUserDefaultsObserving {
public:
    virtual ~RDUserDefaultsObserving() = default;
    virtual RDUserDefaultsConnection registerDefaultForChangeNotifications(const std::wstring& key) = 0;
};

} // namespace rdhelper
