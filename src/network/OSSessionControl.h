// What the network side does to an operating-system user session for the sessions it serves:
// the registry owns one and tells it when the last session has ended.
#pragma once

namespace rdnetwork {

class OSSessionControl {
public:
    OSSessionControl() = default;
    virtual ~OSSessionControl() = default;
    OSSessionControl(const OSSessionControl&) = delete;
    OSSessionControl& operator=(const OSSessionControl&) = delete;

    // No session with an open transport is left.
    virtual void LastRDSessionTerminated() {}
};

// This platform's control. The screen lock at the end of the last session is not here yet, so
// it keeps the base's operations.
class OSSessionControlLinux : public OSSessionControl {};

} // namespace rdnetwork
