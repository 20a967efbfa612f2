// Our stand-in for the system crash reporter's annotation: a handler of the fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE) that writes the crash-report text of FoundationServices to a
// descriptor (standard error, which the journal keeps) and then lets the signal kill the process
// as before, so a core dump is still written. The program installs it once at start.
#pragma once

#include <unistd.h>

namespace rdplatform {

void installCrashTextHandler(int fd = STDERR_FILENO);

} // namespace rdplatform
