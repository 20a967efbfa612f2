// Our stand-in for the system crash reporter's annotation: a handler of the fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE) that writes the crash-report text of FoundationServices to a
// descriptor (standard error, which the journal keeps) and then hands the signal to the handler
// that was there before, so the process dies as it would have (a core dump, a sanitizer's
// report). The program installs it once at start.
#pragma once

#include <unistd.h>

namespace rdplatform {

void installCrashTextHandler(int fd = STDERR_FILENO);

} // namespace rdplatform
