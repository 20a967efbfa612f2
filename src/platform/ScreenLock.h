// Locking the user's screen on request of the service: the session manager's "loginctl
// lock-session", found in the system's program folders and started without waiting for it.
#pragma once

#include <functional>
#include <string>

namespace rdplatform {

// The first executable "loginctl" in /usr/bin and /bin; empty when there is none.
const std::string& SystemSessionTool();

// Starts `program lock-session` with a fixed environment; true when it started. It is reaped on a
// thread of its own, which calls onExit, when given, with its wait status.
bool StartScreenLock(const std::string& program, std::function<void(int)> onExit = {});

} // namespace rdplatform
