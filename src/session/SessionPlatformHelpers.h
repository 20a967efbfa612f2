// Two platform requests of the session code: locking the user's screen and asking whether the
// background service is reachable through this process's IPC link.
#pragma once

#include <string>

namespace rdshared {

// Starts the session manager's screen lock and returns at once; nothing is reported, and nothing
// happens where the system has no session tool. `program` stands in for the tool in tests.
void lockScreen();
void lockScreen(const std::string& program);

// Whether the process's IPC link exists and the service has announced itself on it.
bool isServiceRunning();

} // namespace rdshared
