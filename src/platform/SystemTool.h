// Runs a system tool on the service's behalf: an absolute path, an argument vector and a fixed
// environment, never a shell or a search of PATH, its standard streams on /dev/null (its status
// is what the caller logs); every child is reaped and its status handed back. SystemdControl and PackageInstaller run systemctl and dpkg through it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rdplatform {

class SystemTool {
public:
    static constexpr int kNotStarted = -1;

    // The system's own program folders in PATH and the C locale, nothing else.
    static std::vector<std::string> Environment();

    // Runs the program and waits: its exit code, 128 + the signal that ended it, or kNotStarted.
    static int Run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment);
    // Starts it without waiting; onExit gets the same status later, on another thread (at once,
    // with kNotStarted, when nothing started). False when nothing started.
    static bool RunInBackground(const std::string& program, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment, std::function<void(int status)> onExit);

    // Decodes a wait status the way Run reports it.
    static int ExitStatus(int waitStatus);
};

} // namespace rdplatform
