#include "platform/SystemdControl.h"

#include "platform/Paths.h"
#include "platform/ProcessSpawn.h"

#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

namespace rdplatform {

namespace {

std::mutex g_programMutex;
std::string g_programForTesting;

std::vector<std::string> CommandLine(SystemdControl::Manager manager, const std::vector<std::string>& arguments)
{
    std::vector<std::string> line;
    if (manager == SystemdControl::Manager::User)
        line.push_back("--user");
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

int32_t Start(SystemdControl::Manager manager, const std::vector<std::string>& arguments)
{
    const std::string program = SystemdControl::Program();
    if (program.empty())
        return -1;
    return SpawnProcess(program, CommandLine(manager, arguments), SystemdControl::Environment(manager)).processId;
}

} // namespace

std::string SystemdControl::Program()
{
    {
        std::lock_guard<std::mutex> lock(g_programMutex);
        if (!g_programForTesting.empty())
            return g_programForTesting;
    }
    for (const char* path : kProgramPaths)
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

std::vector<std::string> SystemdControl::Environment(Manager manager)
{
    std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    if (manager == Manager::User) {
        std::string runtime = Paths::RuntimeFolder().string();
        if (runtime.size() > 1 && runtime.back() == '/')
            runtime.pop_back();
        if (runtime.empty())
            runtime = "/run/user/" + std::to_string(::getuid());
        environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    return environment;
}

int SystemdControl::ExitStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return kNotStarted;
}

int SystemdControl::Run(Manager manager, const std::vector<std::string>& arguments)
{
    const int32_t pid = Start(manager, arguments);
    if (pid < 0)
        return kNotStarted;
    const int status = WaitForExit(pid);
    return status < 0 ? kNotStarted : ExitStatus(status);
}

bool SystemdControl::RunInBackground(Manager manager, const std::vector<std::string>& arguments,
                                     std::function<void(int status)> onExit)
{
    const int32_t pid = Start(manager, arguments);
    if (pid < 0) {
        if (onExit)
            onExit(kNotStarted);
        return false;
    }
    ReapInBackground(pid, [onExit = std::move(onExit)](int status) {
        if (onExit)
            onExit(status < 0 ? kNotStarted : ExitStatus(status));
    });
    return true;
}

void SystemdControl::SetProgramForTesting(const std::string& program)
{
    std::lock_guard<std::mutex> lock(g_programMutex);
    g_programForTesting = program;
}

} // namespace rdplatform
