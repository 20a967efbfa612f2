// The process's termination signals as data on a descriptor, so that an event loop reads them and
// handles them on its own thread instead of in signal context. The signals are blocked in the
// thread that calls BlockSignals before any other thread exists (threads inherit the mask), so no
// thread is ever interrupted by them; a signalfd then reads them. Where the kernel refuses a
// signalfd, a handler writes each signal's number into a pipe of ours (the self-pipe) and only the
// opening thread lets the signals through.
#pragma once

#include <initializer_list>
#include <vector>

namespace rdplatform {

class SignalFd {
public:
    enum class Mode { Automatic, SelfPipe };

    // SIGINT, SIGTERM and SIGHUP.
    static std::vector<int> TerminationSignals();

    // Blocks the signals in the calling thread; call it at the top of main, before any thread is
    // made. False when the mask could not be changed.
    static bool BlockSignals(const std::vector<int>& signalNumbers = TerminationSignals());

    // Opens the descriptor for the signals, which the calling thread must have blocked. SelfPipe
    // skips the signalfd (tests of the fall-back). At most one self-pipe exists at a time.
    explicit SignalFd(const std::vector<int>& signalNumbers = TerminationSignals(), Mode mode = Mode::Automatic);
    // Closes the descriptor; the self-pipe also puts back the handlers and the mask it found.
    ~SignalFd();
    SignalFd(const SignalFd&) = delete;
    SignalFd& operator=(const SignalFd&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool UsesSelfPipe() const { return m_selfPipe; }
    // Readable while a signal waits; non-blocking. -1 when opening failed.
    int Descriptor() const { return m_fd; }

    // The number of one waiting signal, or 0 when none waits (never blocks).
    int ReadSignal();
    // Waits until a signal arrives and returns its number; 0 on failure. For a program without
    // an event loop.
    int WaitSignal();

private:
    std::vector<int> m_signals;
    int m_fd = -1;
    int m_writeFd = -1;
    bool m_selfPipe = false;
    struct Saved;
    Saved* m_saved = nullptr;
};

} // namespace rdplatform
