// An Xvfb with RandR for one test: it picks a free display number itself (-displayfd) and listens
// on its local socket only. Where Xvfb cannot start, Available() is false and Problem() says why,
// for the test's skip message. The server ends with the object.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rdtest {

class XvfbServer {
public:
    static constexpr std::chrono::seconds kStartLimit{20};

    // Xvfb servers that start at the same time can pick the same free display number; the ones that
    // lose end at once, and are started again.
    static constexpr int kStartAttempts = 5;

    explicit XvfbServer(const std::string& screen = "1920x1080x24")
    {
        for (int attempt = 0; attempt < kStartAttempts && !Available(); ++attempt) {
            if (attempt > 0 && !EndedEarly())
                break;
            m_problem.clear();
            Start(screen);
        }
    }
    ~XvfbServer()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            ::usleep(1000);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Available() const { return !m_name.empty(); }
    const std::string& Problem() const { return m_problem; }
    // ":N", the display's name for XOpenDisplay.
    const std::string& Name() const { return m_name; }

private:
    // Whether the last Xvfb ends by itself, without having named a display (it is reaped then).
    bool EndedEarly()
    {
        if (m_pid <= 0)
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            ::usleep(1000);
        }
        m_pid = -1;
        return true;
    }

    void Start(const std::string& screen)
    {
        int ready[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            m_problem = "no pipe for Xvfb";
            return;
        }
        constexpr int kReadyFd = 3;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> words = {"Xvfb",      "-displayfd", std::to_string(kReadyFd), "-screen", "0", screen,
                                          "+extension", "RANDR",      "-nolisten",             "tcp",     "-noreset"};
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) {
            m_pid = -1;
            m_problem = "Xvfb cannot be started (is the package xvfb installed?)";
        } else {
            ReadDisplayNumber(ready[0]);
        }
        ::close(ready[0]);
    }

    // Xvfb writes its display number and a newline once it accepts clients.
    void ReadDisplayNumber(int fd)
    {
        std::string number;
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd wait = {fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[16];
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            number.append(buffer, std::size_t(got));
        }
        if (number.find('\n') == std::string::npos) {
            m_problem = "Xvfb did not start";
            return;
        }
        m_name = ":" + number.substr(0, number.find('\n'));
    }

    pid_t m_pid = -1;
    std::string m_name;
    std::string m_problem;
};

} // namespace rdtest
