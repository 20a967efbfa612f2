#include "platform/SignalFd.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace rdplatform {

namespace {

// The self-pipe's write end, for the handler. One self-pipe at a time.
std::atomic<int> g_selfPipeWriteFd{-1};

void WriteSignalToSelfPipe(int signalNumber)
{
    const int saved = errno;
    const int fd = g_selfPipeWriteFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe drops the signal: enough of them are already waiting to be read.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

sigset_t SetOf(const std::vector<int>& signalNumbers)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : signalNumbers)
        sigaddset(&set, number);
    return set;
}

} // namespace

struct SignalFd::Saved {
    std::vector<struct sigaction> actions;
    sigset_t mask;
};

std::vector<int> SignalFd::TerminationSignals()
{
    return {SIGINT, SIGTERM, SIGHUP};
}

bool SignalFd::BlockSignals(const std::vector<int>& signalNumbers)
{
    const sigset_t set = SetOf(signalNumbers);
    return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

SignalFd::SignalFd(const std::vector<int>& signalNumbers, Mode mode) : m_signals(signalNumbers)
{
    const sigset_t set = SetOf(m_signals);
    if (mode == Mode::Automatic) {
        m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (m_fd >= 0)
            return;
    }
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    int expected = -1;
    if (!g_selfPipeWriteFd.compare_exchange_strong(expected, ends[1])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    m_fd = ends[0];
    m_writeFd = ends[1];
    m_selfPipe = true;
    m_saved = new Saved;
    m_saved->actions.resize(m_signals.size());
    struct sigaction action {};
    action.sa_handler = WriteSignalToSelfPipe;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < m_signals.size(); ++i)
        ::sigaction(m_signals[i], &action, &m_saved->actions[i]);
    // Only this thread takes the signals; every other one keeps them blocked.
    ::pthread_sigmask(SIG_UNBLOCK, &set, &m_saved->mask);
}

SignalFd::~SignalFd()
{
    if (m_selfPipe) {
        const sigset_t set = SetOf(m_signals);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        for (std::size_t i = 0; i < m_signals.size(); ++i)
            ::sigaction(m_signals[i], &m_saved->actions[i], nullptr);
        ::pthread_sigmask(SIG_SETMASK, &m_saved->mask, nullptr);
        g_selfPipeWriteFd.store(-1);
        ::close(m_writeFd);
        delete m_saved;
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

int SignalFd::ReadSignal()
{
    if (m_fd < 0)
        return 0;
    if (m_selfPipe) {
        unsigned char byte = 0;
        ssize_t got;
        while ((got = ::read(m_fd, &byte, 1)) < 0 && errno == EINTR) {
        }
        return got == 1 ? byte : 0;
    }
    struct signalfd_siginfo info;
    ssize_t got;
    while ((got = ::read(m_fd, &info, sizeof info)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

int SignalFd::WaitSignal()
{
    if (m_fd < 0)
        return 0;
    for (;;) {
        if (const int number = ReadSignal())
            return number;
        struct pollfd entry {
            m_fd, POLLIN, 0
        };
        if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
            return 0;
    }
}

} // namespace rdplatform
