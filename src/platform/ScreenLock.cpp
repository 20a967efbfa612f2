#include "platform/ScreenLock.h"

#include "platform/ProcessSpawn.h"

#include <unistd.h>

#include <vector>

namespace rdplatform {

const std::string& SystemSessionTool()
{
    static const std::string tool = [] {
        for (const char* folder : {"/usr/bin", "/bin"}) {
            const std::string candidate = std::string(folder) + "/loginctl";
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return std::string();
    }();
    return tool;
}

bool StartScreenLock(const std::string& program, std::function<void(int)> onExit)
{
    if (program.empty())
        return false;
    const SpawnResult started = SpawnProcess(program, {"lock-session"}, {"PATH=/usr/bin:/bin"});
    if (started.processId < 0)
        return false;
    ReapInBackground(started.processId, std::move(onExit));
    return true;
}

} // namespace rdplatform
