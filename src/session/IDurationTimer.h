// A monotonic millisecond count for measuring how long ago something happened; the router time
// keeper reads it, tests give it a hand-driven count.
#pragma once

#include <cstdint>

namespace rdclientbase {

class IDurationTimer {
public:
    virtual ~IDurationTimer() = default;
    // Milliseconds since an arbitrary start, never decreasing. 64 bits, so a count kept for weeks
    // does not wrap.
    virtual uint64_t GetMilliseconds() const = 0;
};

} // namespace rdclientbase
