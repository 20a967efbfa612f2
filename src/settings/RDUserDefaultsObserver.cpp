#include "settings/RDUserDefaultsObserver.h"

namespace rdhelper {

RDUserDefaultsObserver::RDUserDefaultsObserver(RDUserDefaultsObserving* observingDelegate)
    : m_observingDelegate(observingDelegate)
{
}

RDUserDefaultsObserver::~RDUserDefaultsObserver()
{
    for (const auto& [keyPath, info] : m_observationInfos)
        if (auto connection = info->callbackConnection())
            connection->disconnect();
}

RDUserDefaultsConnection RDUserDefaultsObserver::Connect(const std::wstring& keyPath) const
{
    if (!m_observingDelegate)
        return {};
    RDUserDefaultsConnection connection = m_observingDelegate->registerDefaultForChangeNotifications(keyPath);
    return connection && connection->connected() ? connection : RDUserDefaultsConnection();
}

void RDUserDefaultsObserver::addObserverForKeyPath(const std::wstring& keyPath)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_observationInfos.find(keyPath); it != m_observationInfos.end()) {
        it->second->incrementNumberOfObservers();
        return;
    }
    if (auto connection = Connect(keyPath)) {
        // Observers that waited for the path count as well.
        uint32_t count = 1;
        if (auto deferred = m_deferredObservationKeyPaths.find(keyPath);
            deferred != m_deferredObservationKeyPaths.end()) {
            count += deferred->second;
            m_deferredObservationKeyPaths.erase(deferred);
        }
        m_observationInfos[keyPath] = std::make_shared<RDUserDefaultsObservationInfo>(keyPath, connection, count);
        return;
    }
    ++m_deferredObservationKeyPaths[keyPath];
}

void RDUserDefaultsObserver::removeObserverForKeyPath(const std::wstring& keyPath)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_observationInfos.find(keyPath); it != m_observationInfos.end()) {
        it->second->decrementNumberOfObservers();
        if (it->second->numberOfObservers() == 0)
            m_observationInfos.erase(it);
        return;
    }
    if (auto deferred = m_deferredObservationKeyPaths.find(keyPath); deferred != m_deferredObservationKeyPaths.end())
        if (--deferred->second == 0)
            m_deferredObservationKeyPaths.erase(deferred);
}

void RDUserDefaultsObserver::registerDeferredObservationKeyPaths()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_deferredObservationKeyPaths.begin(); it != m_deferredObservationKeyPaths.end();) {
        const auto& [keyPath, count] = *it;
        if (auto info = m_observationInfos.find(keyPath); info != m_observationInfos.end()) {
            info->second->incrementNumberOfObservers(count);
        } else if (auto connection = Connect(keyPath)) {
            m_observationInfos[keyPath] = std::make_shared<RDUserDefaultsObservationInfo>(keyPath, connection, count);
        } else {
            ++it;
            continue;
        }
        it = m_deferredObservationKeyPaths.erase(it);
    }
}

RDUserDefaultsObserver::ObservationInfos RDUserDefaultsObserver::observationInfos() const
{
    std::lock_guard lock(m_mutex);
    return m_observationInfos;
}

RDUserDefaultsObserver::DeferredKeyPaths RDUserDefaultsObserver::deferredObservationKeyPaths() const
{
    std::lock_guard lock(m_mutex);
    return m_deferredObservationKeyPaths;
}

} // namespace rdhelper
