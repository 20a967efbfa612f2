// The frame of a test peer program (tests/support/programs): it announces its port in a file
// and runs until SIGTERM or SIGINT.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <pthread.h>

namespace rdtest {

// Blocks SIGTERM and SIGINT in this thread and in every thread started after it, so that only
// Wait takes them: made first thing in main, before any thread starts. A peer that went away
// must not end the program, so SIGPIPE is ignored.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
    }
    void Wait() const
    {
        int signal = 0;
        sigwait(&m_set, &signal);
    }

private:
    sigset_t m_set;
};

// Written under another name and renamed, so that the file is complete once it appears.
inline void WritePortFile(const std::string& path, uint16_t port)
{
    const std::string partial = path + ".partial";
    std::ofstream(partial) << port << "\n";
    std::filesystem::rename(partial, path);
}

} // namespace rdtest
