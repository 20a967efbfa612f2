// Runs the fake master program (tests/support/programs/fake_master.cpp) as a child process for
// one test: it starts it with the given arguments, waits for the port it listens on and ends it
// with SIGTERM. Every wait has a limit.
#pragma once

#include "platform/ProcessSpawn.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace rdtest {

class FakeMasterProcess {
public:
    FakeMasterProcess(const std::string& program, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--port-file", PortFile().string()});
        m_pid = rdplatform::SpawnProcess(program, arguments, rdplatform::CurrentEnvironment()).processId;
        if (m_pid < 0)
            throw std::runtime_error("cannot start the fake master");
        if (!Eventually([this] { return std::filesystem::exists(PortFile()); }))
            throw std::runtime_error("the fake master did not listen");
        std::ifstream(PortFile()) >> m_port;
    }
    ~FakeMasterProcess()
    {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    FakeMasterProcess(const FakeMasterProcess&) = delete;
    FakeMasterProcess& operator=(const FakeMasterProcess&) = delete;

    uint16_t Port() const { return m_port; }

private:
    std::filesystem::path PortFile() const { return m_folder.Path() / "port"; }

    ScratchFolder m_folder;
    int32_t m_pid = -1;
    uint16_t m_port = 0;
};

} // namespace rdtest
