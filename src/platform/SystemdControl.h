// Drives the service manager with systemctl, run as a SystemTool (fixed absolute path, argument
// vector, fixed environment) because the root service calls it too. A waited run gives the
// tool's exit status; a background run is reaped on a thread of its own, which hands it on.
#pragma once

#include "platform/SystemTool.h"

#include <functional>
#include <string>
#include <vector>

namespace rdplatform {

class SystemdControl {
public:
    enum class Manager { System, User }; // the machine's manager, or the calling user's (--user)

    static constexpr const char* kProgramPaths[] = {"/usr/bin/systemctl", "/bin/systemctl"};
    static constexpr int kNotStarted = SystemTool::kNotStarted;

    // Below an absolute $RONDELMARK_ROOT (the prefix that relocates the machine's folders; no
    // unit sets it), the tool of that machine.
    static constexpr const char* kRelocatedProgram = "/usr/bin/systemctl";

    // The tool to run: the one set for testing, else the relocated machine's when it exists,
    // else the first of kProgramPaths that exists; empty when there is none.
    static std::string Program();
    // SystemTool's environment; a user manager is found through XDG_RUNTIME_DIR (the caller's own,
    // else /run/user/<uid>).
    static std::vector<std::string> Environment(Manager manager);

    // Runs systemctl [--user] <arguments> and waits: its exit code, 128 + the signal that ended
    // it, or kNotStarted.
    static int Run(Manager manager, const std::vector<std::string>& arguments);
    // Starts it without waiting; onExit gets the same status later, on another thread (at once,
    // with kNotStarted, when nothing started). False when nothing started.
    static bool RunInBackground(Manager manager, const std::vector<std::string>& arguments,
                                std::function<void(int status)> onExit);

    // A program to run in place of systemctl (a test's recorder); empty restores the search.
    static void SetProgramForTesting(const std::string& program);
};

} // namespace rdplatform
