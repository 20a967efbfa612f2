// A test peer program run as a child process for one test: started with its arguments and
// "--port-file" in a scratch folder, waited for until it has written the port it listens on, and
// ended with SIGTERM. Every wait has a limit, so a stuck peer fails the test instead of hanging it.
#pragma once

#include "platform/ProcessSpawn.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace rdtest {

class PortFileProcess {
public:
    // How long a peer may take to write its port.
    static constexpr std::chrono::seconds kStartLimit{20};

    ~PortFileProcess() { Stop(); }
    PortFileProcess(const PortFileProcess&) = delete;
    PortFileProcess& operator=(const PortFileProcess&) = delete;

    uint16_t Port() const { return m_port; }
    // Sends a signal to the running peer; false when it has ended.
    bool Signal(int number) const { return m_pid > 0 && kill(m_pid, number) == 0; }
    // Ends the peer with SIGTERM and returns its wait status; -1 when it was ended before.
    int Stop()
    {
        if (m_pid <= 0)
            return -1;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

protected:
    PortFileProcess() = default;

    // `what` names the peer in the failure texts. A peer that does not come up is ended before
    // the throw: the destructor of a half-made object never runs.
    void Start(const std::string& program, std::vector<std::string> arguments, const std::string& what,
               std::chrono::seconds limit = kStartLimit)
    {
        arguments.insert(arguments.end(), {"--port-file", PortFile().string()});
        m_pid = rdplatform::SpawnProcess(program, arguments, rdplatform::CurrentEnvironment()).processId;
        if (m_pid < 0)
            throw std::runtime_error("cannot start the " + what);
        // A peer that gave up (its port taken, say) ends the wait at once.
        bool ended = false;
        if (!Eventually([&] { return std::filesystem::exists(PortFile()) || (ended = HasEnded()); }, limit) || ended) {
            Stop();
            throw std::runtime_error("the " + what + " did not listen");
        }
        std::ifstream(PortFile()) >> m_port;
    }
    const std::filesystem::path& Folder() const { return m_folder.Path(); }

private:
    std::filesystem::path PortFile() const { return m_folder.Path() / "port"; }
    bool HasEnded()
    {
        if (m_pid <= 0)
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        return true;
    }

    ScratchFolder m_folder;
    int32_t m_pid = -1;
    uint16_t m_port = 0;
};

} // namespace rdtest
