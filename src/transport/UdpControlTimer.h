// The one-shot timers of a UDP connection's loss control (its acknowledgement and gap timers):
// an expiry runs on the connection's strand, never after the timer was cancelled or armed anew.
// The deadline is read on the monotonic clock, so a test's manual clock drives it; tests of the
// controls may give fake timers through the factory instead.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace rdhelper {
class CStrand;
}

namespace rdasiolib {

class IUdpControlTimer {
public:
    using Expiry = std::function<void()>;

    virtual ~IUdpControlTimer() = default;
    // Replaces any pending expiry.
    virtual void Arm(std::chrono::milliseconds interval, Expiry expiry) = 0;
    virtual void Cancel() = 0;
};

using UdpControlTimerFactory = std::function<std::unique_ptr<IUdpControlTimer>()>;

// Timers on the strand's I/O service whose expiries run through the strand.
UdpControlTimerFactory MakeStrandTimerFactory(rdhelper::CStrand* strand);

} // namespace rdasiolib
