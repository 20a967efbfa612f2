// The state of the operating-system user session this GUI process runs in: logged on or off,
// screen locked or not. logind's word wins where it answers; elsewhere the service's events (and
// the interface's own lock notices) are what is known. The incoming side tells partners from here.
#pragma once

#include "platform/LoginSessionHint.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdshared {

class WindowsSessionStateManager {
public:
    // Logon state.
    static constexpr int LogonUnknown = 0;
    static constexpr int LoggedOn = 1;
    static constexpr int LoggedOff = 2;
    // Lock state.
    static constexpr int LockUnknown = 0;
    static constexpr int Locked = 1;
    static constexpr int Unlocked = 2;
    // The service's event values (parameter 1 of the control command class 1 type 39).
    static constexpr uint32_t EventLogon = 5;
    static constexpr uint32_t EventLogoff = 6;
    static constexpr uint32_t EventLock = 7;
    static constexpr uint32_t EventUnlock = 8;

    // Where the logind state comes from; empty where logind does not answer.
    using LoginSessionSource = std::function<std::optional<rdplatform::LoginSessionHint::State>()>;

    // The process's one instance, made with both states unknown on first use.
    static std::shared_ptr<WindowsSessionStateManager> getInstance();

    WindowsSessionStateManager();
    ~WindowsSessionStateManager();
    WindowsSessionStateManager(const WindowsSessionStateManager&) = delete;
    WindowsSessionStateManager& operator=(const WindowsSessionStateManager&) = delete;

    // Applies one of the event values 5-8; any other value changes nothing.
    void setLocalWindowsSessionInfo(uint32_t event);
    void SetLogonState(int state);
    // The lock state: logind's where it answers, else the last event's (unknown until one came).
    int getWindowsSessionLocked();
    int GetLogonState();

    // logind by default; tests give a fixed one (an empty function: no logind).
    void SetLoginSessionSource(LoginSessionSource source);

private:
    std::optional<rdplatform::LoginSessionHint::State> ReadLoginSession();
    void Log(const wchar_t* line, int level);

    std::atomic<int> m_logonState{LogonUnknown};
    std::atomic<int> m_lockState{LockUnknown};
    std::mutex m_sourceLock;
    LoginSessionSource m_source;
    // The service and partners' requests decide how often these lines come.
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_limiter;
};

// 1 when the console's user stays the same across two reads, else 2 (the Info command's
// parameter 41).
int GetConsoleLogonState();

} // namespace rdshared
