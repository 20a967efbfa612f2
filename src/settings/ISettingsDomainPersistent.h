// The persistent layer of a property handler as the handler drives it: the domain whose values
// are loaded from a storage and whose sets decide what the storage keeps.
#pragma once

#include "core/PropertyValue.h"
#include "settings/ISettingsDomain.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {

class PropertyHandler;
class StorageInterface;

class ISettingsDomainPersistent : public virtual ISettingsDomain {
public:
    // The persistent half of a set. `currentValue` is the key's effective value before the set,
    // `defaultValue` its default-layer value, `defaultCount` the default domains that hold it,
    // `mask` the properties the caller may write and `storage` where to write them. Answers false
    // when the value was refused (its alternative does not fit the property's storage type);
    // nothing is then changed.
    virtual bool SetPropInternal(const std::wstring& key, const PropertyFlags& flags, const PropertyValue& newValue,
                                 const PropertyValue& currentValue, const PropertyValue& defaultValue,
                                 bool doNotStore, uint32_t defaultCount, const PropertyFlags& mask,
                                 const std::shared_ptr<StorageInterface>& storage, PropertyChangedBy changedBy) = 0;
    // Makes `storage` this domain's storage and reads the handler's properties from it; false
    // when the storage is empty.
    virtual bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& excludeMask,
                                 const std::shared_ptr<PropertyHandler>& handler) = 0;
    virtual void SetStorage(const std::shared_ptr<StorageInterface>& storage) = 0;
    virtual std::shared_ptr<StorageInterface> GetStorage() const = 0;
    virtual PropertyFlags GetDomainFlags() const = 0;
    // ChangedByUser for a key that has no recorded origin.
    virtual PropertyChangedBy GetChangedBy(const std::wstring& key) const = 0;
    virtual void SetChangedBy(const std::wstring& key, PropertyChangedBy changedBy) = 0;
};

} // namespace rdhelper
