// Helpers that every named thread of the program calls when it starts.
#pragma once

#include <string>

namespace rdhelper {

// Writes "Thread: <name>" at level 70.
void LogThreadPriority(const std::wstring& threadName);

} // namespace rdhelper
