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

struct sigaction g_previous[NSIG];

void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
    const char* text = crashReporterInfoBuffer();
    WriteAll(g_crashTextFd, "\n", 1);
    WriteAll(g_crashTextFd, text, std::strlen(text));
    WriteAll(g_crashTextFd, "\n", 1);
    errno = saved;
    // The handler that was there before (the default, or a sanitizer's report) takes over: a fault
    // recurs when this returns, a signal that was sent is sent once more.
    ::sigaction(signal, &g_previous[signal], nullptr);
    if (!info || info->si_code <= 0)
        ::raise(signal);
}

} // namespace

void installCrashTextHandler(int fd)
{
    g_crashTextFd = fd;
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    for (int signal : kFatalSignals) {
        struct sigaction previous {};
        ::sigaction(signal, &action, &previous);
        // A second installation keeps the first one's predecessor.
        if (previous.sa_sigaction != action.sa_sigaction)
            g_previous[signal] = previous;
    }
}

} // namespace rdplatform
