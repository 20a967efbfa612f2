// The process's duration clock: the platform's monotonic milliseconds since system start, which a
// test's manual clock drives.
#pragma once

#include "session/IDurationTimer.h"

namespace rdclientbase {

class DurationClock : public IDurationTimer {
public:
    uint64_t GetElapsedMilliseconds() const override;
};

} // namespace rdclientbase
