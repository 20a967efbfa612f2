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

    // Xvfbs that start at the same moment may race for one display number, and the loser ends at
    // once: it is started again.
    static constexpr int kStartAttempts = 3;

    // `more` follows the server's own arguments ("-auth FILE").
    explicit XvfbServer(const std::string& screen = "1920x1080x24", std::vector<std::string> more = {})
        : m_more(std::move(more))
    {
        for (int attempt = 0; attempt < kStartAttempts && (attempt == 0 || m_endedEarly); ++attempt) {
            m_endedEarly = false;
            if (m_pid > 0) {
                ::kill(m_pid, SIGKILL);
                int status = 0;
                ::waitpid(m_pid, &status, 0);
                m_pid = -1;
            }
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
        words.insert(words.end(), m_more.begin(), m_more.end());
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
            if (got <= 0) {
                m_endedEarly = got == 0;
                break;
            }
            number.append(buffer, std::size_t(got));
        }
        if (number.find('\n') == std::string::npos) {
            m_problem = "Xvfb did not start";
            return;
        }
        m_name = ":" + number.substr(0, number.find('\n'));
    }

    std::vector<std::string> m_more;
    pid_t m_pid = -1;
    // Xvfb closed its end before it named a display.
    bool m_endedEarly = false;
    std::string m_name;
    std::string m_problem;
};

} // namespace rdtest
