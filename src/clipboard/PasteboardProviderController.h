// Keeps every live pasteboard provider, so that providers live as long as the pasteboard may call
// them, and switches them all off when the application terminates.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace rddatatransceiver {

class PasteboardBaseProvider;

class PasteboardProviderController {
public:
    static PasteboardProviderController& SharedInstance();

    void AddProvider(const std::shared_ptr<PasteboardBaseProvider>& provider);
    void RemoveProvider(const PasteboardBaseProvider* provider);
    // Every registered provider answers nothing from now on; they stay registered.
    void Shutdown();
    std::size_t ProviderCount() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<PasteboardBaseProvider>> m_providers;
};

} // namespace rddatatransceiver
