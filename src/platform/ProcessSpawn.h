// Starting other programs without a shell: an absolute program path, an argument vector and an
// explicit environment go to posix_spawn as they are, so no text is ever split or interpreted.
// Used by the process handle of the IPC layer and by the desktop's URL opener.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rdplatform {

struct SpawnResult {
    int32_t processId = -1; // -1 when nothing was started
    int error = 0;          // errno value when nothing was started
};

// Starts the program with argv[0] = the program path followed by the arguments. The path must be
// absolute (no search of PATH); the child gets exactly the given environment ("NAME=value"
// entries), an empty signal mask and the default action for SIGPIPE. EINVAL, with nothing
// started, for a relative path or a NUL in the path, an argument or an entry. A silenced child
// reads and writes /dev/null instead of this process's standard streams (a system tool's own
// complaints would land on the person's terminal, where they explain nothing).
SpawnResult SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, bool silenced = false);

// Pointers to the texts, ending in a null pointer, for an exec call; valid while the texts live.
std::vector<char*> PointerArray(std::vector<std::string>& texts);

// The calling process's own environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

// Waits for the child on the calling thread: its wait status, -1 when it could not be waited for.
int WaitForExit(int32_t processId);

// Waits for the child on a thread of its own so that it leaves no zombie; onExit, when given, gets
// its wait status there (-1 when the child could not be waited for).
void ReapInBackground(int32_t processId, std::function<void(int status)> onExit = {});

} // namespace rdplatform
