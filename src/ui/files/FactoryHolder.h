// The one factory of a kind that the interface registers at start-up (and a test replaces), set
// and read from any thread.
#pragma once

#include <memory>
#include <mutex>

namespace rdgui {

template <class Factory>
class FactoryHolder {
public:
    // Constant-initialised, so a holder at namespace scope is ready before any constructor runs.
    constexpr FactoryHolder() = default;

    void Set(std::shared_ptr<Factory> factory)
    {
        std::lock_guard lock(m_lock);
        m_factory = std::move(factory);
    }
    std::shared_ptr<Factory> Get() const
    {
        std::lock_guard lock(m_lock);
        return m_factory;
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<Factory> m_factory;
};

} // namespace rdgui
