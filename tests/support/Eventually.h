// Waits for a condition that no event announces (a byte count, a list filled on another thread),
// checking it every millisecond up to a generous limit against a hang; false when it never held.
#pragma once

#include <chrono>
#include <thread>

namespace rdtest {

template <class Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace rdtest
