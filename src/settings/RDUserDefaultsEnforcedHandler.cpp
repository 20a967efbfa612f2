#include "settings/RDUserDefaultsEnforcedHandler.h"

#include "settings/ISettings.h"
#include "settings/RDUserDefaults.h"

namespace rdhelper {

RDUserDefaultsEnforcedHandler::RDUserDefaultsEnforcedHandler(std::weak_ptr<RDUserDefaults> rdUserDefaults)
    : m_rdUserDefaults(std::move(rdUserDefaults)), m_rdUserDefaultsObserver(this)
{
}

bool RDUserDefaultsEnforcedHandler::isEnforcedForKey(const std::wstring& key) const
{
    const std::shared_ptr<RDUserDefaults> defaults = m_rdUserDefaults.lock();
    return defaults && defaults->isEnforcedForKey(key);
}

rdplatform::UserDefaultsValue RDUserDefaultsEnforcedHandler::valueForKeyPath(const std::wstring& keyPath) const
{
    return isEnforcedForKey(keyPath);
}

RDUserDefaultsConnection RDUserDefaultsEnforcedHandler::registerDefaultForChangeNotifications(const std::wstring& key)
{
    const std::shared_ptr<RDUserDefaults> defaults = m_rdUserDefaults.lock();
    if (!defaults)
        return {};
    const std::shared_ptr<ISettings> settings = defaults->ResolveSettings(key, nullptr);
    if (!settings)
        return {};
    std::weak_ptr<RDUserDefaultsEnforcedHandler> weakSelf = weak_from_this();
    const EnforcedChangedSlot slot = [weakSelf](const std::wstring& name, bool) {
        const std::shared_ptr<RDUserDefaultsEnforcedHandler> self = weakSelf.lock();
        if (!self)
            return;
        if (const std::shared_ptr<RDUserDefaults> owner = self->m_rdUserDefaults.lock())
            owner->DeliverChange(self, name);
    };
    return std::make_shared<boost::signals2::connection>(settings->ConnectEnforcedChanged(key, slot));
}

void RDUserDefaultsEnforcedHandler::registerDeferredObservationKeyPaths()
{
    m_rdUserDefaultsObserver.registerDeferredObservationKeyPaths();
}

void RDUserDefaultsEnforcedHandler::addObserver(const std::shared_ptr<IKeyValueObserver>& observer,
                                                const std::wstring& keyPath)
{
    if (!observer)
        return;
    m_rdUserDefaultsObserver.addObserverForKeyPath(keyPath);
    KeyValueObservable::addObserver(observer, keyPath);
}

bool RDUserDefaultsEnforcedHandler::removeObserver(const IKeyValueObserver* observer, const std::wstring& keyPath)
{
    // Only a registered observer takes part in the count.
    if (!KeyValueObservable::removeObserver(observer, keyPath))
        return false;
    m_rdUserDefaultsObserver.removeObserverForKeyPath(keyPath);
    return true;
}

} // namespace rdhelper
