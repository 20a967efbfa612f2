// The typed settings of one settings domain (the machine's or the user's): the registry of keys
// with their flags and change signals, the layered lookup enforced -> persistent -> default, and
// sets that pass the key's interceptor, reach the persistent layer and raise the change signals.
// Each settings object owns one handler, held by a shared pointer.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/PropertyValue.h"
#include "settings/Property.h"
#include "settings/SlotValue.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace rdhelper {

class ISettingsDomain;
class ISettingsDomainPersistent;
class SettingsDomainBase;
class StorageInterface;

class PropertyHandler : public std::enable_shared_from_this<PropertyHandler> {
public:
    using ChangedSlot = rdhelper::ChangedSlot;
    using IntChangedSlot = rdhelper::IntChangedSlot;
    using BoolChangedSlot = rdhelper::BoolChangedSlot;
    using StringChangedSlot = rdhelper::StringChangedSlot;
    using EnforcedChangedSlot = rdhelper::EnforcedChangedSlot;
    using InterceptorSlot =
        std::function<bool(const std::wstring&, const PropertyValue&, const Property::Continuation&)>;
    using PropertyCallback =
        std::function<void(const std::wstring&, const std::shared_ptr<Property>&, const PropertyValue&)>;

    explicit PropertyHandler(const PropertyFlags& domainFlags);
    virtual ~PropertyHandler();
    PropertyHandler(const PropertyHandler&) = delete;
    PropertyHandler& operator=(const PropertyHandler&) = delete;

    virtual void SetPropertyFlags(const std::wstring& key, const PropertyFlags& flags);

    // Registration happens while the owning settings object is built, before it is shared.
    // A second registration of a key replaces its property; slots of the old one no longer fire.
    void AddProperty(const std::wstring& key, const PropertyValue& defaultValue, const PropertyFlags& flags);
    bool HasProperty(const std::wstring& key) const;
    // An unregistered key gets a detached property with flags 0 and 0.
    std::shared_ptr<Property> FindProperty(const std::wstring& key) const;
    PropertyFlags GetPropertyFlags(const std::wstring& key) const;

    PropertyValue GetValue(const std::wstring& key) const;
    PropertyValue GetDefaultValue(const std::wstring& key) const;
    bool IsEnforced(const std::wstring& key) const;
    bool HasEnforcedDomains() const;
    // Enforced domains answer before every other layer and make their keys read-only.
    void AddEnforcedDomain(const std::shared_ptr<ISettingsDomain>& domain);

    // Each reads one alternative without conversion; another one logs and gives the zero value.
    int32_t GetInt(const std::wstring& key) const;
    int64_t GetInt64(const std::wstring& key) const;
    double GetDouble(const std::wstring& key) const;
    bool GetBool(const std::wstring& key) const;
    std::wstring GetString(const std::wstring& key) const;
    ByteArrayTuple GetByteArrayPtrTuple(const std::wstring& key) const;

    std::wstring GetDomainName() const;

    void SetProperty(const std::wstring& key, const PropertyValue& value, bool doNotStore, PropertyChangedBy changedBy);
    // A set into an explicit storage; `mask` selects the properties that may be written there.
    void SetPropertyValueInStorage(const std::wstring& key, const PropertyValue& value,
                                   const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& mask,
                                   bool doNotStore, PropertyChangedBy changedBy);

    // Change slots receive the key and the value it had before the change.
    boost::signals2::connection ConnectInterceptor(const std::wstring& key, const InterceptorSlot& slot);
    boost::signals2::connection ConnectChanged(const std::wstring& key, const ChangedSlot& slot);
    boost::signals2::connection ConnectChanged(const std::wstring& key, const IntChangedSlot& slot);
    boost::signals2::connection ConnectChanged(const std::wstring& key, const BoolChangedSlot& slot);
    boost::signals2::connection ConnectChanged(const std::wstring& key, const StringChangedSlot& slot);
    // Chooses the signal by the callable's value parameter (PropertyValue, int32_t, bool or wstring).
    template <class F>
        requires requires { &std::decay_t<F>::operator(); }
    boost::signals2::connection ConnectChanged(const std::wstring& key, F&& slot)
    {
        const typename detail::SlotFor<F>::type typed(std::forward<F>(slot));
        return ConnectChanged(key, typed);
    }
    boost::signals2::connection ConnectEnforcedChanged(const std::wstring& key, const EnforcedChangedSlot& slot);

    void SetStorage(const std::shared_ptr<StorageInterface>& storage);
    // Loads the persistent layer, then raises every key's change signals with its default value.
    // The handler must be owned by a shared pointer.
    bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& excludeMask);
    // Calls back with (key, property, GetValue(key)) in key order, each under the property's
    // shared lock when `lockShared` is set.
    void ForEachProperty(const PropertyCallback& callback, bool lockShared) const;

private:
    bool Store(const std::wstring& key, const PropertyValue& value, const std::shared_ptr<StorageInterface>& storage,
               const PropertyFlags& mask, bool doNotStore, PropertyChangedBy changedBy);
    uint32_t DefaultCount(const std::wstring& key) const;
    static void RaiseChanged(Property& property, const std::wstring& key, const PropertyValue& value);

    const PropertyFlags m_domainFlags;
    std::map<std::wstring, std::shared_ptr<Property>> m_properties;
    mutable std::mutex m_propertiesMutex;
    std::vector<std::shared_ptr<ISettingsDomain>> m_defaultDomains;
    std::vector<std::shared_ptr<ISettingsDomain>> m_enforcedDomains;
    std::shared_ptr<SettingsDomainBase> m_defaultDomain;
    std::shared_ptr<ISettingsDomainPersistent> m_persistentDomain;
    mutable std::mutex m_defaultDomainsMutex;
    mutable std::mutex m_enforcedDomainsMutex;
};

} // namespace rdhelper
