// The persistent layer of a property handler: holds the values loaded from the storage and every
// set, and decides per key, edition and user whether a set writes the storage, deletes the key
// from it or leaves it alone.
#pragma once

#include "settings/ISettingsDomainPersistent.h"
#include "settings/SettingsDomainBase.h"

#include <functional>
#include <map>
#include <mutex>

namespace rdhelper {

class SettingsDomainPersistent : public SettingsDomainBase, public ISettingsDomainPersistent {
public:
    using StorageOpener = std::function<std::shared_ptr<StorageInterface>()>;

    explicit SettingsDomainPersistent(const PropertyFlags& domainFlags);

    bool SetPropInternal(const std::wstring& key, const PropertyFlags& flags, const PropertyValue& newValue,
                         const PropertyValue& currentValue, const PropertyValue& defaultValue, bool doNotStore,
                         uint32_t defaultCount, const PropertyFlags& mask,
                         const std::shared_ptr<StorageInterface>& storage, PropertyChangedBy changedBy) override;
    bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& excludeMask,
                         const std::shared_ptr<PropertyHandler>& handler) override;
    void SetStorage(const std::shared_ptr<StorageInterface>& storage) override;
    std::shared_ptr<StorageInterface> GetStorage() const override;
    PropertyFlags GetDomainFlags() const override;
    PropertyChangedBy GetChangedBy(const std::wstring& key) const override;
    void SetChangedBy(const std::wstring& key, PropertyChangedBy changedBy) override;

    // The machine-wide storage that the machine domain compares a set against before it writes,
    // opened fresh for each comparison and consulted only when its scope is any user. An empty
    // opener restores the machine preference storage.
    static void SetMachineStorageOpener(StorageOpener opener);
    // Replaces the process's root-user test; an empty function restores it.
    static void SetRootUserTestForTesting(std::function<bool()> isRoot);

private:
    bool ShouldWrite(const std::wstring& key, const PropertyFlags& flags, const PropertyValue& newValue,
                     const PropertyValue& currentValue, bool doNotStore, uint32_t defaultCount,
                     const PropertyFlags& mask, StorageInterface* storage) const;
    bool ShouldDelete(const std::wstring& key, const PropertyFlags& flags, const PropertyValue& newValue,
                      const PropertyValue& defaultValue, uint32_t defaultCount, StorageInterface& storage) const;
    bool MachineStorageHolds(const std::wstring& key, const PropertyFlags& flags, const PropertyValue& value) const;
    bool PassesLoadTest(const PropertyFlags& flags, const PropertyFlags& excludeMask) const;

    std::map<std::wstring, PropertyChangedBy> m_changedBy;
    mutable std::mutex m_changedByMutex;
    const PropertyFlags m_domainFlags;
    std::shared_ptr<StorageInterface> m_storage;
    mutable std::mutex m_storageMutex;
};

} // namespace rdhelper
