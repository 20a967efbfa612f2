// The secure network front, through which the network layer reaches the secure channel, and the
// keeper of the channel's process-wide state. Here so far: the delayed calls that time out
// half-open connections, which never get lost: at shut-down every pending one runs at once.
#pragma once

#include <cstdint>
#include <functional>

namespace rdencrypt {

class SecureNetwork {
public:
    // A timer of the process-wide I/O service; destroying it cancels its wait.
    class ScopedDeadlineTimer;

    virtual ~SecureNetwork();

    // See ScheduleDelayedCall.
    virtual void CallDelayed(uint32_t seconds, std::function<void()> function);

    // Runs the function once on the I/O service thread, `seconds` later, or promptly once the
    // secure network has shut down (also when the call comes after the shut-down). Returns at
    // once from any thread; an empty function is ignored. The function runs without a lock held.
    static void ScheduleDelayedCall(uint32_t seconds, std::function<void()> function);
    // The delayed-call step of the front's shut-down: sets the shut-down flag for good and drops
    // the pending delayed calls, whose functions then run promptly on the I/O service thread.
    static void ShutdownDelayedCalls();
    static bool IsShutDown();
    // Clears the shut-down flag, so that one test program can shut down more than once.
    static void ResetShutdownForTesting();
};

} // namespace rdencrypt
