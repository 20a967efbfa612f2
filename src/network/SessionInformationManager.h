// Operations over all network sessions of one OS user session: ending them when its processes go
// or ask for it, moving incoming remote-control sessions when the desktop session switches,
// dropping the processes that went away, and stopping the desktop process once no incoming
// session needs it. No state of its own: each operation works on a snapshot of the registry.
#pragma once

#include <cstdint>

namespace rdnetwork {

class SessionInformationManager {
public:
    // End reason of a session that a desktop switch leaves behind.
    static constexpr uint32_t kReasonDesktopSwitched = 8;
    // The connection mode that follows the desktop (remote control).
    static constexpr uint32_t kModeRemoteControl = 1;
    // IPC control type that tells a process to end.
    static constexpr uint8_t kControlTerminateProcess = 12;

    // Ends the sessions of the OS session (only the outgoing ones when asked), lowest ID first.
    static void TerminateWindowsSession(int32_t osSession, uint32_t reason, bool onlyOutgoing);
    // Moves the incoming remote-control sessions of other OS sessions to the new one; ends the
    // other sessions of other OS sessions when asked. True when a session was moved.
    static bool SwitchDesktopSession(int32_t newOSSession, bool terminateOthers);
    static void RemoveProcessesOfOSSession(uint32_t processMask, int32_t osSession);
    // Unless an incoming session of the OS session still runs: marks its GUI and desktop processes'
    // disconnect as expected (or not) and tells its desktop processes to end.
    static void StopDesktopIfUnused(int32_t osSession, bool expectedFlag);
    // A session of the OS session whose transport is still open.
    static bool HasOpenSession(int32_t osSession);
};

} // namespace rdnetwork
