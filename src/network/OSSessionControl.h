// What the network side does to an operating-system user session for the sessions it serves:
// the registry owns one and tells it when the last session has ended.
#pragma once

#include <cstdint>
#include <functional>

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

// This platform's control: when "AutoLockOnSessionEnd" asks for it, the desktop process of the
// console user's OS session is asked to lock the screen. Root's console is never locked (the
// setting is cleared instead), and nothing is sent while the console user cannot be told, since
// the request would then reach every OS session.
class OSSessionControlLinux : public OSSessionControl {
public:
    // IPC control type 115: lock the screen.
    static constexpr uint8_t kTypeLockScreen = 115;

    using ConsoleUser = std::function<int64_t()>;
    // The console user's ID, -1 when it cannot be read; by default the system's.
    explicit OSSessionControlLinux(ConsoleUser consoleUser = {});

    void LastRDSessionTerminated() override;
    void SendLockScreenToDesktop();

private:
    const ConsoleUser m_ConsoleUser;
};

} // namespace rdnetwork
