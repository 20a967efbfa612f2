// A session bus of the test's own: a dbus-daemon listening on a socket in a scratch folder, named
// by DBUS_SESSION_BUS_ADDRESS while the object lives (the previous value comes back after), so
// that tests run side by side never share a bus. NotificationServiceProcess runs the tests'
// notification service (tests/support/qtprograms/notification_service) on it.
#pragma once

#include "platform/ProcessSpawn.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

namespace rdtest {

// A child process ended with SIGTERM (and waited for) when the object goes.
class TerminatedChild {
public:
    TerminatedChild(const std::string& program, const std::vector<std::string>& arguments)
        : m_pid(rdplatform::SpawnProcess(program, arguments, rdplatform::CurrentEnvironment()).processId)
    {
        if (m_pid < 0)
            throw std::runtime_error("cannot start " + program);
    }
    ~TerminatedChild() { Stop(); }
    TerminatedChild(const TerminatedChild&) = delete;
    TerminatedChild& operator=(const TerminatedChild&) = delete;

    void Stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    bool Running()
    {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid > 0;
    }

private:
    int32_t m_pid;
};

class PrivateSessionBus {
public:
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
    static constexpr const char* kVariable = "DBUS_SESSION_BUS_ADDRESS";

    PrivateSessionBus()
        : m_address("unix:path=" + (m_folder.Path() / "bus").string()),
          m_daemon(kDaemon, {"--session", "--nofork", "--nopidfile", "--address=" + m_address})
    {
        // The socket's file comes with its bind, before the daemon listens: a client that comes
        // in between is refused.
        if (!Eventually([&] { return Accepting(m_folder.Path() / "bus") || !m_daemon.Running(); }) || !m_daemon.Running())
            throw std::runtime_error("the private session bus did not start");
        if (const char* previous = std::getenv(kVariable))
            m_previous = previous;
        ::setenv(kVariable, m_address.c_str(), 1);
    }
    ~PrivateSessionBus()
    {
        if (m_previous)
            ::setenv(kVariable, m_previous->c_str(), 1);
        else
            ::unsetenv(kVariable);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& Address() const { return m_address; }

private:
    static bool Accepting(const std::filesystem::path& socketPath)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath.string();
        if (path.size() >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return connected;
    }

    ScratchFolder m_folder;
    std::string m_address;
    TerminatedChild m_daemon;
    std::optional<std::string> m_previous;
};

// The notification service on the bus that DBUS_SESSION_BUS_ADDRESS names; made once it owns the
// service's name.
class NotificationServiceProcess {
public:
    explicit NotificationServiceProcess(const std::string& program, const std::vector<std::string>& capabilities = {})
        : m_record(m_folder.Path() / "calls"), m_service(program, Arguments(m_record.string(), capabilities))
    {
        const std::filesystem::path ready = m_record.string() + ".ready";
        if (!Eventually([&] { return std::filesystem::exists(ready) || !m_service.Running(); }) || !m_service.Running())
            throw std::runtime_error("the notification service did not start");
    }

    // The calls it was asked, one line each, in their order.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void Stop() { m_service.Stop(); }

private:
    static std::vector<std::string> Arguments(const std::string& record, const std::vector<std::string>& capabilities)
    {
        std::vector<std::string> arguments{record};
        arguments.insert(arguments.end(), capabilities.begin(), capabilities.end());
        return arguments;
    }

    ScratchFolder m_folder;
    std::filesystem::path m_record;
    TerminatedChild m_service;
};

} // namespace rdtest
