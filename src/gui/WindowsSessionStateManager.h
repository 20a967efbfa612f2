// Whether the operating-system session of this process is locked, as the incoming side reports it
// to the partner. The session code that watches the lock sets it; until then it reads unlocked.
#pragma once

#include <cstdint>

namespace rdshared {

class WindowsSessionStateManager {
public:
    static constexpr uint32_t Unlocked = 0;
    static constexpr uint32_t Locked = 1;

    static uint32_t getWindowsSessionLocked();
    static void setWindowsSessionLocked(uint32_t locked);
};

} // namespace rdshared
