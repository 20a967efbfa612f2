// A wait point that carries a value: one thread waits, with or without a time limit, until another
// sets a non-zero value, which tells the waiter why it woke. Made with std::make_shared.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace rdhelper {

class CEvent {
public:
    // Values the system sets; Wait itself writes TimedOut.
    static constexpr int32_t Signalled = 1;
    static constexpr int32_t TimedOut = 2;
    static constexpr int32_t Stopped = 4;

    using Timeout = std::optional<std::chrono::microseconds>;
    static constexpr std::nullopt_t NoTimeout = std::nullopt;

    // With autoReset, a Wait that returns a value sets it back to 0.
    explicit CEvent(bool autoReset) : m_autoReset(autoReset) {}
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Returns the value once it is non-zero; a limited wait that runs out sets TimedOut and
    // returns it.
    int32_t Wait(Timeout timeout);
    // Stores the value and wakes every waiter when `all` is set, otherwise one.
    void Set(int32_t value, bool all);
    void Reset();
    // Sets the value to 0 when it shares a bit with `mask` (ClearIf(TimedOut) forgets a time-out).
    void ClearIf(int32_t mask);
    int32_t Get() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_condition;
    int32_t m_value = 0;
    const bool m_autoReset;
};

} // namespace rdhelper
