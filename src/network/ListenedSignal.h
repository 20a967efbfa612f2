// A boost signal that remembers whether a slot was ever connected to it, so that a path run for
// every command can skip the emission (and the signal's lock) while nobody listens. Slots connect
// through it as on the signal itself; a slot connected through a reference to the base would go
// unnoticed, so hand the signal on as itself.
#pragma once

#include <atomic>
#include <utility>

namespace rdnetwork {

template <class Signal>
class ListenedSignal : public Signal {
public:
    template <class... Args>
    auto connect(Args&&... args)
    {
        auto connection = Signal::connect(std::forward<Args>(args)...);
        m_Listened.store(true, std::memory_order_release);
        return connection;
    }
    template <class... Args>
    auto connect_extended(Args&&... args)
    {
        auto connection = Signal::connect_extended(std::forward<Args>(args)...);
        m_Listened.store(true, std::memory_order_release);
        return connection;
    }

    // False only while no slot was ever connected; a disconnected slot still counts.
    bool MayHaveSlots() const { return m_Listened.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_Listened{false};
};

} // namespace rdnetwork
