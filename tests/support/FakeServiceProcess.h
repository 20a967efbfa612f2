// Runs the fake service program (tests/support/programs/fake_service.cpp) as a child process for
// one test: it starts it, waits for the port it listens on, reads its record of what arrived and
// ends it with SIGTERM. Every wait has a limit, so a stuck service fails the test.
#pragma once

#include "platform/ProcessSpawn.h"
#include "support/Eventually.h"
#include "support/FakeService.h"
#include "support/ScratchFolder.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace rdtest {

class FakeServiceProcess {
public:
    FakeServiceProcess(const std::string& program, FakeServiceOptions options)
    {
        options.recordPath = (m_folder.Path() / "record").string();
        std::vector<std::string> arguments = options.ToArguments();
        arguments.insert(arguments.end(), {"--port-file", PortFile().string()});
        m_pid = rdplatform::SpawnProcess(program, arguments, rdplatform::CurrentEnvironment()).processId;
        if (m_pid < 0)
            throw std::runtime_error("cannot start the fake service");
        if (!Eventually([this] { return std::filesystem::exists(PortFile()); }))
            throw std::runtime_error("the fake service did not listen");
        std::ifstream(PortFile()) >> m_port;
    }
    ~FakeServiceProcess()
    {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    FakeServiceProcess(const FakeServiceProcess&) = delete;
    FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

    uint16_t Port() const { return m_port; }

    std::vector<std::string> Record() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_folder.Path() / "record");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Until a line of the record holds the text.
    bool WaitForRecord(const std::string& text) const
    {
        return Eventually([&] {
            for (const std::string& line : Record())
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }

private:
    std::filesystem::path PortFile() const { return m_folder.Path() / "port"; }

    ScratchFolder m_folder;
    int32_t m_pid = -1;
    uint16_t m_port = 0;
};

} // namespace rdtest
