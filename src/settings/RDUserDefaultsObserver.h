// The bookkeeping of the key paths that an object of the user-defaults bridge is observed under:
// one settings change connection per path, however many observers it has, made by the
// delegate. Paths that cannot be connected yet (the settings object does not exist or does not
// know the key) wait as deferred paths until registerDeferredObservationKeyPaths.
#pragma once

#include "settings/RDUserDefaultsObservationInfo.h"
#include "settings/RDUserDefaultsProtocols.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {

class RDUserDefaultsObserver {
public:
    using ObservationInfos = std::map<std::wstring, std::shared_ptr<RDUserDefaultsObservationInfo>>;
    // Path and the number of its observers that wait for a connection.
    using DeferredKeyPaths = std::map<std::wstring, uint32_t>;

    // The delegate (not owned) owns this observer and so outlives it.
    explicit RDUserDefaultsObserver(RDUserDefaultsObserving* observingDelegate);
    // Cuts the connections that are still held.
    ~RDUserDefaultsObserver();
    RDUserDefaultsObserver(const RDUserDefaultsObserver&) = delete;
    RDUserDefaultsObserver& operator=(const RDUserDefaultsObserver&) = delete;

    void addObserverForKeyPath(const std::wstring& keyPath);
    void removeObserverForKeyPath(const std::wstring& keyPath);
    // Asks the delegate again for every deferred path; a path that gets its connection leaves
    // the deferred paths with all the observers that waited for it.
    void registerDeferredObservationKeyPaths();

    RDUserDefaultsObserving* observingDelegate() const { return m_observingDelegate; }
    ObservationInfos observationInfos() const;
    DeferredKeyPaths deferredObservationKeyPaths() const;

private:
    RDUserDefaultsConnection Connect(const std::wstring& keyPath) const;

    RDUserDefaultsObserving* const m_observingDelegate;
    mutable std::mutex m_mutex;
    ObservationInfos m_observationInfos;
    DeferredKeyPaths m_deferredObservationKeyPaths;
};

} // namespace rdhelper
