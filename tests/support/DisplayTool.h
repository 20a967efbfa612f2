// A tool of the system (xdotool) or a test peer run on an X display for a test, bounded in time:
// what a person does at the display, or how a test reads it.
#pragma once

#include "support/ProgramProcess.h"

#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace rdtest {

// Runs the program (found on PATH) with DISPLAY set, for at most a minute; its exit status, -1
// when it could not run or was ended.
inline int RunOnDisplay(std::vector<std::string> words, const std::string& display)
{
    words.insert(words.begin(), {"timeout", "60"});
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        if (std::string(*variable).rfind("DISPLAY=", 0) != 0)
            environment.emplace_back(*variable);
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    std::vector<char*> argv = ProgramProcess::NullTerminated(words);
    std::vector<char*> envp = ProgramProcess::NullTerminated(environment);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Clicks the right-most button of the bottom row of the first shown window whose title matches
// the pattern: how a person grants what a partner asks for, since such a box takes no Return.
inline int ClickLastButtonOf(const std::string& titlePattern, const std::string& display)
{
    static const char* const script =
        "w=$(xdotool search --sync --onlyvisible --name \"$1\" | head -n 1) && [ -n \"$w\" ] && "
        "eval \"$(xdotool getwindowgeometry --shell \"$w\")\" && "
        "xdotool mousemove --window \"$w\" $((WIDTH - 30)) $((HEIGHT - 24)) click 1";
    return RunOnDisplay({"sh", "-c", script, "sh", titlePattern}, display);
}

} // namespace rdtest
