#include "platform/CrashTextHandler.h"

#include "platform/FoundationServices.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace rdplatform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
volatile sig_atomic_t g_crashTextFd = STDERR_FILENO;

// Only async-signal-safe calls from here on.
void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

void OnFatalSignal(int signal)
{
    const int saved = errno;
    const char* text = crashReporterInfoBuffer();
    WriteAll(g_crashTextFd, "\n", 1);
    WriteAll(g_crashTextFd, text, std::strlen(text));
    WriteAll(g_crashTextFd, "\n", 1);
    errno = saved;
    // The disposition is the default again (SA_RESETHAND): a fault re-raises on return, a sent
    // signal needs raising once more.
    ::raise(signal);
}

} // namespace

void installCrashTextHandler(int fd)
{
    g_crashTextFd = fd;
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace rdplatform
