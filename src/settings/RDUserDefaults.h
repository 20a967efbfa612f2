// The user defaults through which the interface reads, writes and observes the settings. It
// keeps no values of its own: every key is the name of a settings property, served by the first
// of its resolvers that knows it, and a change of the property reaches the key's observers as
// will-change and did-change. Those notifications run through the dispatcher that the interface
// installs, so they arrive on the interface's thread whichever thread changed the setting.
// One object serves the process (rdUserDefaults).
#pragma once

#include "platform/UserDefaultsValue.h"
#include "settings/KeyValueObservable.h"
#include "settings/RDUserDefaultsObserver.h"
#include "settings/RDUserDefaultsProtocols.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace rdhelper {

class IUserDefaultsDispatcher;
class RDUserDefaultsEnforcedHandler;

class RDUserDefaults : public KeyValueObservable,
                       public RDUserDefaultsObserving,
                       public std::enable_shared_from_this<RDUserDefaults> {
public:
    using Value = rdplatform::UserDefaultsValue;

    // A new object with its enforced handler, its observer and no resolvers.
    static std::shared_ptr<RDUserDefaults> Create();
    ~RDUserDefaults() override;
    RDUserDefaults(const RDUserDefaults&) = delete;
    RDUserDefaults& operator=(const RDUserDefaults&) = delete;

    // The process's object, made on first use; reset releases it, and the next use makes a new one.
    static std::shared_ptr<RDUserDefaults> rdUserDefaults();
    static void resetRDUserDefaults();
    // Connects the key paths observed before their settings existed.
    void registerSettingsObservers() { registerDeferredObservationKeyPaths(); }

    // Values. An unknown key, or one whose value type the bridge does not know, reads as nil and
    // drops writes.
    Value objectForKey(const std::wstring& key) const;
    void setObject(const Value& value, const std::wstring& key);
    // Settings cannot be removed; does nothing.
    void removeObjectForKey(const std::wstring& key);
    // The property's default when it holds exactly the key's value type; nil otherwise.
    Value defaultObjectForKey(const std::wstring& key) const;
    bool isEnforcedForKey(const std::wstring& key) const;

    std::optional<std::wstring> stringForKey(const std::wstring& key) const;
    std::optional<Value::Array> arrayForKey(const std::wstring& key) const;
    std::optional<Value::Data> dataForKey(const std::wstring& key) const;
    // An array whose elements are all texts (an empty one qualifies).
    std::optional<std::vector<std::wstring>> stringArrayForKey(const std::wstring& key) const;
    // Numbers only; a text gives 0 or false even when it holds digits.
    int64_t integerForKey(const std::wstring& key) const;
    // A number's value read as unsigned (a negative one wraps); 0 for anything else.
    uint64_t unsignedIntegerForKey(const std::wstring& key) const;
    float floatForKey(const std::wstring& key) const;
    double doubleForKey(const std::wstring& key) const;
    bool boolForKey(const std::wstring& key) const;
    // URLs are kept as text: see settings/RDUserDefaultsURL.h.
    std::optional<std::wstring> URLForKey(const std::wstring& key) const;

    void setInteger(int64_t value, const std::wstring& key);
    // Stored as a 64-bit number: what unsignedIntegerForKey reads back unchanged.
    void setUnsignedInteger(uint64_t value, const std::wstring& key);
    void setFloat(float value, const std::wstring& key);
    void setDouble(double value, const std::wstring& key);
    void setBool(bool value, const std::wstring& key);
    void setURL(const std::wstring& url, const std::wstring& key);

    // Resolvers are asked in the order they were added; the first that knows a key serves it.
    void addSettingsResolver(const std::shared_ptr<RDUserDefaultsSettingsResolving>& resolver);
    std::set<std::wstring> knownProperties() const;
    std::vector<std::shared_ptr<RDUserDefaultsSettingsResolving>> settingsResolver() const;

    RDUserDefaultsConnection registerDefaultForChangeNotifications(const std::wstring& key) override;
    void registerDeferredObservationKeyPaths();
    void addObserver(const std::shared_ptr<IKeyValueObserver>& observer, const std::wstring& keyPath) override;
    bool removeObserver(const IKeyValueObserver* observer, const std::wstring& keyPath) override;

    const std::shared_ptr<RDUserDefaultsEnforcedHandler>& enforced() const { return m_enforced; }
    const RDUserDefaultsObserver& rdUserDefaultsObserver() const { return m_rdUserDefaultsObserver; }

    // Until a dispatcher is installed, notifications run at once on the thread that changed the
    // setting. An empty pointer removes the dispatcher.
    void SetDispatcher(std::shared_ptr<IUserDefaultsDispatcher> dispatcher);

    // The settings object of the first resolver that knows the key, with its property flags.
    std::shared_ptr<ISettings> ResolveSettings(const std::wstring& key, uint64_t* propertyType) const;
    // Sends will-change and then did-change of the key to the object's observers, through the
    // dispatcher when there is one.
    void DeliverChange(const std::weak_ptr<const KeyValueObservable>& object, const std::wstring& key) const;

private:
    RDUserDefaults();

    std::shared_ptr<RDUserDefaultsEnforcedHandler> m_enforced;
    RDUserDefaultsObserver m_rdUserDefaultsObserver;
    mutable std::shared_mutex m_resolversMutex;
    std::vector<std::shared_ptr<RDUserDefaultsSettingsResolving>> m_settingsResolver;
    mutable std::mutex m_dispatcherMutex;
    std::shared_ptr<IUserDefaultsDispatcher> m_dispatcher;
};

} // namespace rdhelper
