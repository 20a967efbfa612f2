// Publishes which keys of the user-defaults bridge are enforced (fixed by policy), so that the
// interface can disable their controls: observed under a settings key, it tells its observers
// when the key's enforcement may have changed, and valueForKeyPath answers the current state.
#pragma once

#include "platform/UserDefaultsValue.h"
#include "settings/KeyValueObservable.h"
#include "settings/RDUserDefaultsObserver.h"
#include "settings/RDUserDefaultsProtocols.h"

#include <memory>

namespace rdhelper {

class RDUserDefaults;

class RDUserDefaultsEnforcedHandler : public KeyValueObservable,
                                      public RDUserDefaultsEnforced,
                                      public RDUserDefaultsObserving,
                                      public std::enable_shared_from_this<RDUserDefaultsEnforcedHandler> {
public:
    // Keeps the defaults object without owning it; the defaults object owns the handler.
    explicit RDUserDefaultsEnforcedHandler(std::weak_ptr<RDUserDefaults> rdUserDefaults);

    bool isEnforcedForKey(const std::wstring& key) const override;
    // A boolean: whether the key path, as one key, is enforced.
    rdplatform::UserDefaultsValue valueForKeyPath(const std::wstring& keyPath) const;

    RDUserDefaultsConnection registerDefaultForChangeNotifications(const std::wstring& key) override;
    void registerDeferredObservationKeyPaths() override;

    void addObserver(const std::shared_ptr<IKeyValueObserver>& observer, const std::wstring& keyPath) override;
    bool removeObserver(const IKeyValueObserver* observer, const std::wstring& keyPath) override;

    std::weak_ptr<RDUserDefaults> rdUserDefaults() const { return m_rdUserDefaults; }
    const RDUserDefaultsObserver& rdUserDefaultsObserver() const { return m_rdUserDefaultsObserver; }

private:
    const std::weak_ptr<RDUserDefaults> m_rdUserDefaults;
    RDUserDefaultsObserver m_rdUserDefaultsObserver;
};

} // namespace rdhelper
