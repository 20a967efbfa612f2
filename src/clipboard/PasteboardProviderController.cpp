/*
 * Holds a shared reference to each registered provider in one process-wide list. One mutex guards
 * that list for additions, removals, the count and the shutdown sweep.
 */
#include "clipboard/PasteboardProviderController.h"

#include "clipboard/PasteboardBaseProvider.h"

#include <algorithm>

namespace rddatatransceiver {

PasteboardProviderController& PasteboardProviderController::SharedInstance()
{
    // Never destroyed: a provider may leave it while the process exits.
    static auto* const instance = new PasteboardProviderController();
    return *instance;
}

void PasteboardProviderController::AddProvider(const std::shared_ptr<PasteboardBaseProvider>& provider)
{
    if (!provider)
        return;
    std::lock_guard lock(m_lock);
    m_providers.push_back(provider);
}

void PasteboardProviderController::RemoveProvider(const PasteboardBaseProvider* provider)
{
    std::shared_ptr<PasteboardBaseProvider> removed; // released outside the lock
    std::lock_guard lock(m_lock);
    const auto found = std::find_if(m_providers.begin(), m_providers.end(),
                                    [provider](const auto& entry) { return entry.get() == provider; });
    if (found == m_providers.end())
        return;
    // Moved out before the erase, which would otherwise drop what may be the last reference, and
    // so run the provider's destructor, while the mutex is held.
    removed = std::move(*found);
    m_providers.erase(found);
}

void PasteboardProviderController::Shutdown()
{
    // SetTerminating runs with this mutex held, and the mutex is not recursive, so a provider must
    // not call back into the controller from there.
    std::lock_guard lock(m_lock);
    for (const auto& provider : m_providers)
        provider->SetTerminating(true);
}

std::size_t PasteboardProviderController::ProviderCount() const
{
    std::lock_guard lock(m_lock);
    return m_providers.size();
}

} // namespace rddatatransceiver
