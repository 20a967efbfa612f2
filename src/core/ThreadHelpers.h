// Helpers that threads call on themselves: naming the thread in the log, and raising a thread to
// the top priority of its scheduling policy.
#pragma once

#include <string>
#include <thread>

namespace rdhelper {

// Writes "Thread: <name>" at the verbose level; the system's name of the thread stays as it is.
void SetThreadName(const std::wstring& name);
// The same line under the name most callers use.
void LogThreadPriority(const std::wstring& name);

// True when the thread now runs at the highest priority of its policy; on failure logs a warning
// and leaves the priority as it was.
bool IncreaseThreadPriority(std::thread& thread);

} // namespace rdhelper
