/*
 * Reads resolve through three layers: the enforced domains first, then the persistent domain, then
 * the defaults; the first layer that holds a value for the key wins, and variant index 0 stands
 * for "no value here". A set is refused for an enforced key, then passes the key's interceptor, is
 * stored through the persistent domain and finally raises the key's signals with the value read
 * just before the store. Separate mutexes guard the key map and the two domain lists, while each
 * Property carries its own lock for sets and connects. A property lock may be held while one of
 * those mutexes is taken, never the reverse.
 */
#include "settings/PropertyHandler.h"

#include "core/Logging.h"
#include "settings/SettingsDomainPersistent.h"

#include <boost/format.hpp>

#include <shared_mutex>

namespace rdhelper {
namespace {

// Connects a slot to one of a property's signals under the property's lock.
template <class Signal, class Slot>
boost::signals2::connection ConnectTo(Property& property, Signal Property::*signal, const Slot& slot)
{
    // The exclusive lock keeps a connect from falling between a set's test for an interceptor and
    // its store. Callers pass a temporary from FindProperty, which lives until this call returns;
    // for an unregistered key the property and its signals then go away, so the returned
    // connection is already disconnected.
    std::unique_lock lock(property.lock);
    return (property.*signal).connect(slot);
}

// One alternative of the key's value, or the zero value with the getter's log line.
template <class T>
T GetAs(const PropertyHandler& handler, const std::wstring& key, const wchar_t* failure)
{
    // The value is a local copy, so the held alternative can be moved out. The match is exact: a
    // key holding int64_t 5 read as int32_t logs the failure and gives 0, and so does a key with
    // no value in any layer.
    PropertyValue value = handler.GetValue(key);
    if (auto* held = std::get_if<T>(&value))
        return std::move(*held);
    RD_LOG(LogLevel::Error, boost::wformat(failure) % key);
    return T{};
}

} // namespace

PropertyHandler::PropertyHandler(const PropertyFlags& domainFlags)
    : m_domainFlags(domainFlags),
      m_defaultDomain(std::make_shared<SettingsDomainBase>()),
      m_persistentDomain(std::make_shared<SettingsDomainPersistent>(domainFlags))
{
    // The same object is held twice: AddProperty writes through m_defaultDomain, and lookups read
    // through the list.
    m_defaultDomains.push_back(m_defaultDomain);
}

PropertyHandler::~PropertyHandler() = default;

void PropertyHandler::AddProperty(const std::wstring& key, const PropertyValue& defaultValue,
                                  const PropertyFlags& flags)
{
    {
        // The map mutex covers only the insertion and is released before the default domain is
        // called. Between the two steps the key is known but has no default yet.
        std::lock_guard lock(m_propertiesMutex);
        m_properties.insert_or_assign(key, std::make_shared<Property>(flags));
    }
    m_defaultDomain->SetValue(key, defaultValue);
}

bool PropertyHandler::HasProperty(const std::wstring& key) const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_properties.count(key) != 0;
}

// The shared pointer keeps the property alive for the caller even if a later registration replaces
// it in the map.
std::shared_ptr<Property> PropertyHandler::FindProperty(const std::wstring& key) const
{
    {
        std::lock_guard lock(m_propertiesMutex);
        auto it = m_properties.find(key);
        if (it != m_properties.end())
            return it->second;
    }
    // Callers can use the result without a null test. The object is new on each call and not put
    // in the map, so flags set on it or slots connected to it are lost with the last pointer.
    return std::make_shared<Property>(PropertyFlags{});
}

PropertyFlags PropertyHandler::GetPropertyFlags(const std::wstring& key) const
{
    return FindProperty(key)->GetFlags();
}

void PropertyHandler::SetPropertyFlags(const std::wstring& key, const PropertyFlags& flags)
{
    FindProperty(key)->SetFlags(flags);
}

PropertyValue PropertyHandler::GetValue(const std::wstring& key) const
{
    {
        // The mutex stays held while the domains are asked, and it is not recursive, so an
        // enforced domain must not call back into GetValue, IsEnforced or AddEnforcedDomain of
        // this handler. Domains are asked in the order they were added.
        std::lock_guard lock(m_enforcedDomainsMutex);
        for (const auto& domain : m_enforcedDomains) {
            PropertyValue value = domain->GetValue(key);
            if (value.index() != 0)
                return value;
        }
    }
    PropertyValue persistent = m_persistentDomain->GetValue(key);
    if (persistent.index() != 0)
        return persistent;
    return GetDefaultValue(key);
}

PropertyValue PropertyHandler::GetDefaultValue(const std::wstring& key) const
{
    std::lock_guard lock(m_defaultDomainsMutex);
    for (const auto& domain : m_defaultDomains) {
        PropertyValue value = domain->GetValue(key);
        if (value.index() != 0)
            return value;
    }
    return {};
}

// Tells the persistent domain how many default domains know the key. With the one domain that the
// constructor adds, this is 1 for a key with a default and 0 otherwise.
uint32_t PropertyHandler::DefaultCount(const std::wstring& key) const
{
    std::lock_guard lock(m_defaultDomainsMutex);
    uint32_t count = 0;
    for (const auto& domain : m_defaultDomains)
        count += domain->GetValue(key).index() != 0 ? 1 : 0;
    return count;
}

bool PropertyHandler::IsEnforced(const std::wstring& key) const
{
    std::lock_guard lock(m_enforcedDomainsMutex);
    for (const auto& domain : m_enforcedDomains)
        if (domain->GetValue(key).index() != 0)
            return true;
    return false;
}

bool PropertyHandler::HasEnforcedDomains() const
{
    std::lock_guard lock(m_enforcedDomainsMutex);
    return !m_enforcedDomains.empty();
}

void PropertyHandler::AddEnforcedDomain(const std::shared_ptr<ISettingsDomain>& domain)
{
    std::lock_guard lock(m_enforcedDomainsMutex);
    m_enforcedDomains.push_back(domain);
}

int32_t PropertyHandler::GetInt(const std::wstring& key) const
{
    return GetAs<int32_t>(*this, key, L"GetInt failed for %1%");
}

int64_t PropertyHandler::GetInt64(const std::wstring& key) const
{
    return GetAs<int64_t>(*this, key, L"GetInt64 failed for %1%");
}

double PropertyHandler::GetDouble(const std::wstring& key) const
{
    return GetAs<double>(*this, key, L"GetDouble failed for %1%");
}

bool PropertyHandler::GetBool(const std::wstring& key) const
{
    return GetAs<bool>(*this, key, L"GetBool failed for %1%");
}

std::wstring PropertyHandler::GetString(const std::wstring& key) const
{
    return GetAs<std::wstring>(*this, key, L"GetString failed for %1%");
}

ByteArrayTuple PropertyHandler::GetByteArrayPtrTuple(const std::wstring& key) const
{
    return GetAs<ByteArrayTuple>(*this, key, L"GetByteArrayPtrTuple failed for %1%");
}

std::wstring PropertyHandler::GetDomainName() const
{
    if (m_domainFlags == MachineDomainFlags)
        return L"MachineSettings";
    if (m_domainFlags == UserDomainFlags)
        return L"UserSettings";
    return L"UnknownSettings";
}

// Uses the storage currently set on the persistent domain and the handler's own domain flags as
// the mask.
void PropertyHandler::SetProperty(const std::wstring& key, const PropertyValue& value, bool doNotStore,
                                  PropertyChangedBy changedBy)
{
    SetPropertyValueInStorage(key, value, m_persistentDomain->GetStorage(), m_domainFlags, doNotStore, changedBy);
}

void PropertyHandler::SetPropertyValueInStorage(const std::wstring& key, const PropertyValue& value,
                                                const std::shared_ptr<StorageInterface>& storage,
                                                const PropertyFlags& mask, bool doNotStore,
                                                PropertyChangedBy changedBy)
{
    // Checked before the interceptor runs, so a refused set has no side effects beyond the log
    // line.
    if (IsEnforced(key)) {
        RD_LOG(LogLevel::Error, boost::wformat(L"PropertyHandler tried to change enforced property '%1%'") % key);
        return;
    }

    std::shared_ptr<Property> property = FindProperty(key);
    std::unique_lock lock(property->lock);
    if (!property->interceptor.empty()) {
        // The lock is dropped while the interceptor runs, so a slot may connect to or set this
        // same key without blocking on itself.
        lock.unlock();
        // Everything is captured by reference, which is why the continuation must not outlive the
        // signal call. It goes straight to Store and so takes no property lock and raises no
        // signals, and it may name a key other than the intercepted one.
        const Property::Continuation store = [&](const std::wstring& storeKey, const PropertyValue& storeValue) {
            Store(storeKey, storeValue, storage, mask, doNotStore, changedBy);
        };
        auto answer = property->interceptor(key, value, store);
        // The answer is empty when no slot ran, for instance because the last one was disconnected
        // after the test above. An empty or false answer ends the set here; only true lets the
        // original value be stored.
        if (!answer || !*answer)
            return;
        lock.lock();
    }

    // Read after the interceptor and under the lock. If the key held 5 and the interceptor stored
    // 7 before answering true, the slots are told 7 as the earlier value.
    PropertyValue previous = GetValue(key);
    if (!Store(key, value, storage, mask, doNotStore, changedBy))
        return;
    // Slots run without the lock, so they may set or connect to the same key. Another thread can
    // change the value before they run; a slot that needs the current value has to read it.
    lock.unlock();
    RaiseChanged(*property, key, previous);
}

bool PropertyHandler::Store(const std::wstring& key, const PropertyValue& value,
                            const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& mask,
                            bool doNotStore, PropertyChangedBy changedBy)
{
    // Flags, current value and defaults are looked up afresh for the key given here, because the
    // continuation may pass another key than the one being set. These lookups take the map and
    // domain mutexes but no property lock, so this works with or without it held.
    return m_persistentDomain->SetPropInternal(key, GetPropertyFlags(key), value, GetValue(key),
                                               GetDefaultValue(key), doNotStore, DefaultCount(key), mask, storage,
                                               changedBy);
}

// With both int and bool slots connected, the bool slots stay silent even for a bool value, since
// the int signal is the one considered. The untyped signal fires in addition to a typed one, and
// after it.
void PropertyHandler::RaiseChanged(Property& property, const std::wstring& key, const PropertyValue& value)
{
    // Only the first typed signal that has slots is considered, and only when the value fits it.
    if (!property.intChanged.empty()) {
        if (auto* v = std::get_if<int32_t>(&value))
            property.intChanged(key, *v);
    } else if (!property.boolChanged.empty()) {
        if (auto* v = std::get_if<bool>(&value))
            property.boolChanged(key, *v);
    } else if (!property.stringChanged.empty()) {
        if (auto* v = std::get_if<std::wstring>(&value))
            property.stringChanged(key, *v);
    }
    if (!property.changed.empty())
        property.changed(key, value);
}

boost::signals2::connection PropertyHandler::ConnectInterceptor(const std::wstring& key, const InterceptorSlot& slot)
{
    return ConnectTo(*FindProperty(key), &Property::interceptor, slot);
}

boost::signals2::connection PropertyHandler::ConnectChanged(const std::wstring& key, const ChangedSlot& slot)
{
    return ConnectTo(*FindProperty(key), &Property::changed, slot);
}

boost::signals2::connection PropertyHandler::ConnectChanged(const std::wstring& key, const IntChangedSlot& slot)
{
    return ConnectTo(*FindProperty(key), &Property::intChanged, slot);
}

boost::signals2::connection PropertyHandler::ConnectChanged(const std::wstring& key, const BoolChangedSlot& slot)
{
    return ConnectTo(*FindProperty(key), &Property::boolChanged, slot);
}

boost::signals2::connection PropertyHandler::ConnectChanged(const std::wstring& key, const StringChangedSlot& slot)
{
    return ConnectTo(*FindProperty(key), &Property::stringChanged, slot);
}

boost::signals2::connection PropertyHandler::ConnectEnforcedChanged(const std::wstring& key,
                                                                    const EnforcedChangedSlot& slot)
{
    return ConnectTo(*FindProperty(key), &Property::enforcedChanged, slot);
}

void PropertyHandler::SetStorage(const std::shared_ptr<StorageInterface>& storage)
{
    m_persistentDomain->SetStorage(storage);
}

bool PropertyHandler::LoadFromStorage(const std::shared_ptr<StorageInterface>& storage,
                                      const PropertyFlags& excludeMask)
{
    // shared_from_this throws std::bad_weak_ptr when no shared pointer owns the handler.
    const bool loaded = m_persistentDomain->LoadFromStorage(storage, excludeMask, shared_from_this());
    // Runs whatever the load returned, and for keys whose value did not change as well, so slots
    // must tolerate being called without a real change.
    m_defaultDomain->ForEach([this](const std::wstring& key, const PropertyValue& defaultValue) {
        RaiseChanged(*FindProperty(key), key, defaultValue);
    });
    return loaded;
}

void PropertyHandler::ForEachProperty(const PropertyCallback& callback, bool lockShared) const
{
    // The callbacks work from a copy of the map, so they may use the registry, and keys added
    // meanwhile are not visited. The value is read at the time of each callback, not when the copy
    // is made.
    std::vector<std::pair<std::wstring, std::shared_ptr<Property>>> properties;
    {
        std::lock_guard lock(m_propertiesMutex);
        properties.assign(m_properties.begin(), m_properties.end());
    }
    for (const auto& [key, property] : properties) {
        // Deferred, so the lock is taken only on request. While it is held, the callback must not
        // set or connect to the same key, because both need the lock exclusively.
        std::shared_lock<std::shared_mutex> lock(property->lock, std::defer_lock);
        if (lockShared)
            lock.lock();
        callback(key, property, GetValue(key));
    }
}

} // namespace rdhelper
