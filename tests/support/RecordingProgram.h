// A stand-in for a system tool (systemctl, dpkg): a shell script in a scratch folder that
// appends its arguments to a record, one call per line with the arguments separated by "|",
// keeps the environment it was given, and exits with the status the test sets. With a gate it
// first waits until the test opens the gate, so a test can see whether its caller waited.
#pragma once

#include "support/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdtest {

class RecordingProgram {
public:
    explicit RecordingProgram(bool gated = false)
    {
        const std::filesystem::path dir = m_folder.Path();
        std::ofstream script(Program());
        script << "#!/bin/sh\n";
        if (gated) {
            ::mkfifo((dir / "gate").c_str(), 0600);
            script << "read x < '" << (dir / "gate").string() << "'\n";
        }
        script << "env > '" << (dir / "env").string() << "'\n"
               << "line=''; for a in \"$@\"; do line=\"$line$a|\"; done\n"
               << "echo \"$line\" >> '" << (dir / "calls").string() << "'\n"
               << "[ -f '" << (dir / "status").string() << "' ] && exit $(cat '" << (dir / "status").string() << "')\n"
               << "exit 0\n";
        script.close();
        std::filesystem::permissions(Program(), std::filesystem::perms::owner_all);
    }

    std::string Program() const { return (m_folder.Path() / "tool").string(); }
    void SetStatus(int status) const { std::ofstream(m_folder.Path() / "status") << status; }
    // Lets one gated call go on.
    void OpenGate() const
    {
        const int fd = ::open((m_folder.Path() / "gate").c_str(), O_WRONLY);
        if (fd >= 0) {
            (void)!::write(fd, "\n", 1);
            ::close(fd);
        }
    }

    // Each call's arguments, joined as "a|b|".
    std::vector<std::string> Calls() const { return Lines("calls"); }
    // The environment of the last call, "NAME=value" per entry.
    std::vector<std::string> Environment() const { return Lines("env"); }

private:
    std::vector<std::string> Lines(const char* name) const
    {
        std::ifstream in(m_folder.Path() / name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    ScratchFolder m_folder;
};

} // namespace rdtest
