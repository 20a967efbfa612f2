// A test program driven a line at a time over its standard input and output, on one X display:
// each command is one line, each answer one line of name=value fields. It ends at the end of its
// input (after an optional farewell command); one that lingers is killed after 20 seconds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rdtest {

class LineProgram {
public:
    using Fields = std::map<std::string, std::string>;
    static constexpr int kAnswerLimitMs = 20000;

    // The environment is this process's, with DISPLAY and the given variables replaced.
    LineProgram(std::string path, const std::string& display, std::vector<std::string> variables = {},
                std::string farewell = {})
        : m_farewell(std::move(farewell))
    {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        variables.insert(variables.begin(), "DISPLAY=" + display);
        std::vector<std::string> environment = variables;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            bool replaced = false;
            for (const auto& variable : variables)
                replaced = replaced || text.rfind(variable.substr(0, variable.find('=') + 1), 0) == 0;
            if (!replaced)
                environment.push_back(text);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {path.data(), nullptr};
        if (::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
    }
    ~LineProgram()
    {
        if (m_input >= 0) {
            if (!m_farewell.empty())
                Write(m_farewell + "\n");
            ::close(m_input);
        }
        if (m_pid > 0) {
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                ::usleep(1000);
            }
        }
        if (m_output >= 0)
            ::close(m_output);
    }
    LineProgram(const LineProgram&) = delete;
    LineProgram& operator=(const LineProgram&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The answer's fields by name; empty when the program did not answer in time.
    Fields Send(const std::string& command)
    {
        Write(command + "\n");
        Fields fields;
        std::istringstream words(ReadLine());
        for (std::string word; words >> word;)
            if (const auto equals = word.find('='); equals != std::string::npos)
                fields[word.substr(0, equals)] = word.substr(equals + 1);
        return fields;
    }

private:
    void Write(const std::string& text)
    {
        if (::write(m_input, text.data(), text.size()) != ssize_t(text.size()))
            ADD_FAILURE() << "the test program takes no more commands";
    }
    std::string ReadLine()
    {
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd ready{m_output, POLLIN, 0};
            char chunk[4096];
            if (::poll(&ready, 1, kAnswerLimitMs) <= 0)
                return {};
            const ssize_t count = ::read(m_output, chunk, sizeof chunk);
            if (count <= 0)
                return {};
            m_buffer.append(chunk, std::size_t(count));
        }
    }

    const std::string m_farewell;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
};

} // namespace rdtest
