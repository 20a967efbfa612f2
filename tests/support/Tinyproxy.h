// A real HTTP proxy for tests: tinyproxy (Debian's package) started in the foreground on a free
// loopback port with a configuration written into a scratch folder, allowing only 127.0.0.1 and
// CONNECT only to the given ports, and with a user and password given only to clients that send
// them (Basic authentication); stopped with the object. Start says why it could not run, so that a
// test can skip where the program is missing.
#pragma once

#include "support/Eventually.h"
#include "support/RawLoopback.h"
#include "support/ScratchFolder.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rdtest {

class Tinyproxy {
public:
    ~Tinyproxy() { Stop(); }

    // Empty once the proxy accepts connections; otherwise the reason.
    std::string Start(const std::vector<uint16_t>& connectPorts, const std::string& basicAuthUser = {},
                      const std::string& basicAuthPassword = {})
    {
        {
            RawListener probe(false);
            m_port = probe.Port();
        }
        const std::string config = (m_folder.Path() / "tinyproxy.conf").string();
        {
            std::ofstream out(config);
            out << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                << "LogLevel Info\nLogFile \"" << (m_folder.Path() / "tinyproxy.log").string() << "\"\n";
            for (uint16_t port : connectPorts)
                out << "ConnectPort " << port << "\n";
            if (!basicAuthUser.empty())
                out << "BasicAuth " << basicAuthUser << " " << basicAuthPassword << "\n";
        }
        std::string program = "tinyproxy";
        char* argv[] = {program.data(), const_cast<char*>("-d"), const_cast<char*>("-c"), const_cast<char*>(config.c_str()),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&m_pid, "tinyproxy", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = -1;
            return "tinyproxy cannot be started (is the package installed?)";
        }
        const bool ready = Eventually([&] { return Exited() || Accepts(); }, std::chrono::seconds(20));
        if (!ready || Exited()) {
            Stop();
            return "tinyproxy did not start listening; its log:\n" + Log();
        }
        return {};
    }

    uint16_t Port() const { return m_port; }
    std::string Log() const
    {
        std::ifstream in(m_folder.Path() / "tinyproxy.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    bool Exited()
    {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return true;
        }
        return m_pid <= 0;
    }
    bool Accepts() const
    {
        try {
            RawSocket::Connect(m_port);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    ScratchFolder m_folder;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

} // namespace rdtest
