// A shell script run on a pseudo-terminal of its own, as a person runs a command in a terminal
// window: the script's output arrives as a person reads it, and Ctrl-C typed into it reaches the
// foreground program through the terminal, not as a signal the test sends. As root the script
// runs as nobody, who owns the terminal.
#pragma once

#include "support/Eventually.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace rdtest {

class PseudoTerminal {
public:
    static constexpr uid_t kNobody = 65534;

    // Runs `bash -c script` in `folder` with the environment given (and nothing else).
    PseudoTerminal(const std::string& script, const std::filesystem::path& folder, std::vector<std::string> environment)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        const std::string slave = ::ptsname(m_master);
        const bool root = ::geteuid() == 0;
        if (root && ::chown(slave.c_str(), kNobody, kNobody) != 0)
            throw std::runtime_error("cannot give the pseudo-terminal to nobody");
        std::vector<std::string> words = {"/bin/bash", "-c", script};
        if (root)
            words.insert(words.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        std::vector<char*> argv, envp;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("cannot fork");
        if (m_pid == 0) {
            // The child of a threaded test: only async-signal-safe calls until exec.
            ::setsid();
            const int terminal = ::open(slave.c_str(), O_RDWR);
            if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
                ::_exit(126);
            ::dup2(terminal, 0);
            ::dup2(terminal, 1);
            ::dup2(terminal, 2);
            if (terminal > 2)
                ::close(terminal);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const int signal : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT})
                ::signal(signal, SIG_DFL);
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        m_reader = std::thread([this] { Read(); });
    }
    ~PseudoTerminal()
    {
        if (Running()) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
        m_stop = true;
        m_reader.join();
        ::close(m_master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // What the terminal showed so far, its line ends as "\n".
    std::string Screen() const
    {
        std::lock_guard lock(m_lock);
        return m_screen;
    }
    // Waits until the terminal shows the text (from `from` on); false when it did not in time.
    bool WaitFor(const std::string& text, std::chrono::seconds limit, std::size_t from = 0) const
    {
        return Eventually([&] { return Screen().find(text, from) != std::string::npos; }, limit);
    }
    // What a person types, as it reaches the terminal: "\x03" is Ctrl-C.
    void Type(const std::string& keys) { (void)!::write(m_master, keys.data(), keys.size()); }

    bool Running()
    {
        if (m_ended)
            return false;
        m_ended = ::waitpid(m_pid, &m_status, WNOHANG) == m_pid;
        return !m_ended;
    }
    // The script's exit status once it ended by itself within the limit; -1 otherwise.
    int WaitForExit(std::chrono::seconds limit)
    {
        Eventually([&] { return !Running(); }, limit);
        return !Running() && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    void Read()
    {
        char buffer[4096];
        while (!m_stop) {
            pollfd ready{m_master, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got <= 0) {
                // No process holds the terminal now (EIO); one may still open it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::lock_guard lock(m_lock);
            for (ssize_t i = 0; i < got; ++i)
                if (buffer[i] != '\r')
                    m_screen.push_back(buffer[i]);
        }
    }

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::string m_screen;
    std::thread m_reader;
};

} // namespace rdtest
