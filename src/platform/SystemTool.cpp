#include "platform/SystemTool.h"

#include "platform/ProcessSpawn.h"

#include <sys/wait.h>

namespace rdplatform {

std::vector<std::string> SystemTool::Environment()
{
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
}

int SystemTool::ExitStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return kNotStarted;
}

int SystemTool::Run(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment)
{
    const SpawnResult started = SpawnProcess(program, arguments, environment, true);
    if (started.processId < 0)
        return kNotStarted;
    const int status = WaitForExit(started.processId);
    return status < 0 ? kNotStarted : ExitStatus(status);
}

bool SystemTool::RunInBackground(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment, std::function<void(int status)> onExit)
{
    const SpawnResult started = SpawnProcess(program, arguments, environment, true);
    if (started.processId < 0) {
        if (onExit)
            onExit(kNotStarted);
        return false;
    }
    ReapInBackground(started.processId, [onExit = std::move(onExit)](int status) {
        if (onExit)
            onExit(status < 0 ? kNotStarted : ExitStatus(status));
    });
    return true;
}

} // namespace rdplatform
