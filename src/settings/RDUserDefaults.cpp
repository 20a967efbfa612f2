/*
 * Each access by key asks the resolvers for the settings object that owns the key and for its
 * property type, then converts between the settings variant and the platform value by that type.
 * The typed getters and setters are thin layers over objectForKey and setObject. Changes travel
 * the other way: a slot connected to the settings object calls DeliverChange, which hands the
 * will-change and did-change pair to the dispatcher or runs it at once. The resolver list and the
 * dispatcher have a lock each, and the shared instance is guarded by a global mutex.
 */
#include "settings/RDUserDefaults.h"

#include "settings/ISettings.h"
#include "settings/IUserDefaultsDispatcher.h"
#include "settings/RDUserDefaultsEnforcedHandler.h"
#include "settings/RDUserDefaultsTypeTable.h"
#include "settings/RDUserDefaultsURL.h"

#include <algorithm>

namespace rdhelper {
namespace {

// Guards g_shared, both its creation and its release.
std::mutex g_sharedMutex;
std::shared_ptr<RDUserDefaults> g_shared;

} // namespace

// The observer gets a plain pointer because no shared pointer owns the object yet. As a member, it
// is destroyed together with the object it points to.
RDUserDefaults::RDUserDefaults() : m_rdUserDefaultsObserver(this) {}

RDUserDefaults::~RDUserDefaults() = default;

// The enforced handler is built from the shared pointer, which the constructor cannot supply, so
// it is added in a second step. Objects must therefore come from here, or m_enforced stays null.
// The private constructor also rules out std::make_shared.
std::shared_ptr<RDUserDefaults> RDUserDefaults::Create()
{
    std::shared_ptr<RDUserDefaults> defaults(new RDUserDefaults());
    defaults->m_enforced = std::make_shared<RDUserDefaultsEnforcedHandler>(defaults);
    return defaults;
}

std::shared_ptr<RDUserDefaults> RDUserDefaults::rdUserDefaults()
{
    // Held across the test and the creation, so threads that arrive together get the same object.
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = Create();
    return g_shared;
}

void RDUserDefaults::resetRDUserDefaults()
{
    // Declared outside the locked block so that the object, if this was its last owner, is
    // destroyed after the mutex is released. Its destruction can then reach rdUserDefaults without
    // a deadlock. Callers that still hold a pointer keep the old object alive.
    std::shared_ptr<RDUserDefaults> released;
    {
        std::lock_guard lock(g_sharedMutex);
        released.swap(g_shared);
    }
}

std::shared_ptr<ISettings> RDUserDefaults::ResolveSettings(const std::wstring& key, uint64_t* propertyType) const
{
    // The lock is held while the resolvers run, so a resolver must not add another one from
    // settingsForProperty. They must also accept a null propertyType, which callers pass when they
    // need only the settings object.
    std::shared_lock lock(m_resolversMutex);
    for (const auto& resolver : m_settingsResolver)
        if (std::shared_ptr<ISettings> settings = resolver->settingsForProperty(key, propertyType))
            return settings;
    return {};
}

RDUserDefaults::Value RDUserDefaults::objectForKey(const std::wstring& key) const
{
    uint64_t propertyType = 0;
    const std::shared_ptr<ISettings> settings = ResolveSettings(key, &propertyType);
    if (!settings)
        return {};
    return ReadUserDefaultsValue(*settings, key, KindOfPropertyType(propertyType));
}

void RDUserDefaults::setObject(const Value& value, const std::wstring& key)
{
    uint64_t propertyType = 0;
    const std::shared_ptr<ISettings> settings = ResolveSettings(key, &propertyType);
    if (!settings)
        return;
    // A value that cannot be turned into the key's type gives no variant, and the write is dropped
    // silently with the setting unchanged.
    if (std::optional<PropertyValue> variant = VariantOfUserDefaultsValue(value, KindOfPropertyType(propertyType)))
        settings->SetProperty(key, *variant, false, ChangedByUser);
}

void RDUserDefaults::removeObjectForKey(const std::wstring&) {}

RDUserDefaults::Value RDUserDefaults::defaultObjectForKey(const std::wstring& key) const
{
    uint64_t propertyType = 0;
    const std::shared_ptr<ISettings> settings = ResolveSettings(key, &propertyType);
    if (!settings)
        return {};
    return UserDefaultsValueOfVariant(settings->GetDefaultValue(key), KindOfPropertyType(propertyType));
}

// A key that no resolver knows counts as not enforced.
bool RDUserDefaults::isEnforcedForKey(const std::wstring& key) const
{
    const std::shared_ptr<ISettings> settings = ResolveSettings(key, nullptr);
    return settings && settings->IsEnforced(key);
}

std::optional<std::wstring> RDUserDefaults::stringForKey(const std::wstring& key) const
{
    // The text belongs to this local value, so a copy is returned and not the pointer. The array
    // and data getters below do the same.
    const Value value = objectForKey(key);
    if (const std::wstring* text = value.String())
        return *text;
    return std::nullopt;
}

std::optional<RDUserDefaults::Value::Array> RDUserDefaults::arrayForKey(const std::wstring& key) const
{
    const Value value = objectForKey(key);
    if (const Value::Array* array = value.GetArray())
        return *array;
    return std::nullopt;
}

std::optional<RDUserDefaults::Value::Data> RDUserDefaults::dataForKey(const std::wstring& key) const
{
    const Value value = objectForKey(key);
    if (const Value::Data* data = value.GetData())
        return *data;
    return std::nullopt;
}

std::optional<std::vector<std::wstring>> RDUserDefaults::stringArrayForKey(const std::wstring& key) const
{
    const std::optional<Value::Array> array = arrayForKey(key);
    if (!array)
        return std::nullopt;
    std::vector<std::wstring> texts;
    for (const Value& element : *array) {
        const std::wstring* text = element.String();
        // One element of another type rejects the whole array: a text followed by a number gives
        // nullopt, not a shorter list. An empty array gives an empty vector.
        if (!text)
            return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

int64_t RDUserDefaults::integerForKey(const std::wstring& key) const
{
    const Value value = objectForKey(key);
    return value.IsNumber() ? value.LongLongValue() : 0;
}

uint64_t RDUserDefaults::unsignedIntegerForKey(const std::wstring& key) const
{
    // The cast keeps the bit pattern, so a stored -1 reads as 18446744073709551615.
    return static_cast<uint64_t>(integerForKey(key));
}

float RDUserDefaults::floatForKey(const std::wstring& key) const
{
    const Value value = objectForKey(key);
    return value.IsNumber() ? static_cast<float>(value.DoubleValue()) : 0.0f;
}

double RDUserDefaults::doubleForKey(const std::wstring& key) const
{
    const Value value = objectForKey(key);
    return value.IsNumber() ? value.DoubleValue() : 0.0;
}

bool RDUserDefaults::boolForKey(const std::wstring& key) const
{
    const Value value = objectForKey(key);
    return value.IsNumber() && value.BoolValue();
}

std::optional<std::wstring> RDUserDefaults::URLForKey(const std::wstring& key) const
{
    // Data is never turned into an object: only a text can stand for a URL.
    const Value value = objectForKey(key);
    if (const std::wstring* text = value.String())
        return URLOfStoredText(*text);
    return std::nullopt;
}

void RDUserDefaults::setInteger(int64_t value, const std::wstring& key)
{
    setObject(Value(value), key);
}

void RDUserDefaults::setUnsignedInteger(uint64_t value, const std::wstring& key)
{
    // The counterpart of the cast in unsignedIntegerForKey: 18446744073709551615 is handed on as
    // -1 and turns back into the same number when read.
    setObject(Value(static_cast<int64_t>(value)), key);
}

void RDUserDefaults::setFloat(float value, const std::wstring& key)
{
    // Widening to double is exact, so narrowing that double again in floatForKey gives the same
    // float.
    setObject(Value(double(value)), key);
}

void RDUserDefaults::setDouble(double value, const std::wstring& key)
{
    setObject(Value(value), key);
}

void RDUserDefaults::setBool(bool value, const std::wstring& key)
{
    setObject(Value(value), key);
}

void RDUserDefaults::setURL(const std::wstring& url, const std::wstring& key)
{
    setObject(Value(StoredTextOfURL(url)), key);
}

void RDUserDefaults::addSettingsResolver(const std::shared_ptr<RDUserDefaultsSettingsResolving>& resolver)
{
    // ResolveSettings and knownProperties call every entry without a null test, so an empty
    // pointer must not enter the list.
    if (!resolver)
        return;
    std::unique_lock lock(m_resolversMutex);
    m_settingsResolver.push_back(resolver);
}

std::set<std::wstring> RDUserDefaults::knownProperties() const
{
    std::set<std::wstring> keys;
    // Works on a copy of the list, so the resolvers run without the lock. A key known to two
    // resolvers appears once, as the set drops duplicates.
    for (const auto& resolver : settingsResolver())
        keys.merge(resolver->knownProperies());
    return keys;
}

std::vector<std::shared_ptr<RDUserDefaultsSettingsResolving>> RDUserDefaults::settingsResolver() const
{
    std::shared_lock lock(m_resolversMutex);
    return m_settingsResolver;
}

RDUserDefaultsConnection RDUserDefaults::registerDefaultForChangeNotifications(const std::wstring& key)
{
    const std::shared_ptr<ISettings> settings = ResolveSettings(key, nullptr);
    // An empty result tells the caller that no resolver knows the key at present.
    if (!settings)
        return {};
    // The slot can outlive this object inside the settings' signal, so it holds only a weak
    // pointer and does nothing once the object is gone.
    std::weak_ptr<RDUserDefaults> weakSelf = weak_from_this();
    // The value is not passed on: observers read the current one with objectForKey.
    const ChangedSlot slot = [weakSelf](const std::wstring& name, const PropertyValue&) {
        if (const std::shared_ptr<RDUserDefaults> self = weakSelf.lock())
            self->DeliverChange(self, name);
    };
    // A plain connection does not disconnect when it is destroyed. Dropping the returned pointer
    // leaves the slot in place; stopping the notifications takes an explicit disconnect.
    return std::make_shared<boost::signals2::connection>(settings->ConnectChanged(key, slot));
}

void RDUserDefaults::registerDeferredObservationKeyPaths()
{
    m_rdUserDefaultsObserver.registerDeferredObservationKeyPaths();
    m_enforced->registerDeferredObservationKeyPaths();
}

void RDUserDefaults::addObserver(const std::shared_ptr<IKeyValueObserver>& observer, const std::wstring& keyPath)
{
    // Returns before either registration, so an empty pointer does not raise the count for the key
    // path.
    if (!observer)
        return;
    m_rdUserDefaultsObserver.addObserverForKeyPath(keyPath);
    KeyValueObservable::addObserver(observer, keyPath);
}

bool RDUserDefaults::removeObserver(const IKeyValueObserver* observer, const std::wstring& keyPath)
{
    // Only a registered observer takes part in the count.
    if (!KeyValueObservable::removeObserver(observer, keyPath))
        return false;
    m_rdUserDefaultsObserver.removeObserverForKeyPath(keyPath);
    return true;
}

void RDUserDefaults::SetDispatcher(std::shared_ptr<IUserDefaultsDispatcher> dispatcher)
{
    std::lock_guard lock(m_dispatcherMutex);
    m_dispatcher = std::move(dispatcher);
}

// Both notifications go out after the setting's change signal, so an observer that reads the key
// during will-change may already see the new value. They share one closure and so run back to back
// on the same thread.
void RDUserDefaults::DeliverChange(const std::weak_ptr<const KeyValueObservable>& object, const std::wstring& key) const
{
    // The closure may run after this call has returned, so it owns a copy of the key and a weak
    // pointer to the object. If the object is gone by then, nothing is sent.
    std::function<void()> notify = [object, key] {
        if (const std::shared_ptr<const KeyValueObservable> target = object.lock()) {
            target->willChangeValueForKey(key);
            target->didChangeValueForKey(key);
        }
    };
    // The pointer is copied under the lock and used outside it, so an observer that runs at once
    // may call SetDispatcher without a deadlock. The copy also keeps the dispatcher alive through
    // Post if another thread replaces it meanwhile.
    std::shared_ptr<IUserDefaultsDispatcher> dispatcher;
    {
        std::lock_guard lock(m_dispatcherMutex);
        dispatcher = m_dispatcher;
    }
    if (dispatcher)
        dispatcher->Post(std::move(notify));
    else
        notify();
}

} // namespace rdhelper
