// A monotonic millisecond clock for measuring how long ago something happened: the duration time
// base and the router clock read it, tests give it a hand-driven count.
#pragma once

#include <cstdint>

namespace rdclientbase {

class IDurationTimer {
public:
    virtual ~IDurationTimer() = default;
    // The 32-bit millisecond tick, which wraps every 49.7 days.
    virtual uint32_t GetMilliseconds() const { return static_cast<uint32_t>(GetElapsedMilliseconds()); }
    // What is left of the tick before it wraps: 4294967295 minus the tick.
    virtual uint32_t GetMillisecondsUntilWrap() const { return ~GetMilliseconds(); }
    // The same count in 64 bits, which does not wrap; never decreasing.
    virtual uint64_t GetElapsedMilliseconds() const = 0;
};

} // namespace rdclientbase
