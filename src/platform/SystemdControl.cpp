#include "platform/SystemdControl.h"

#include "platform/Paths.h"

#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace rdplatform {

namespace {

std::mutex g_systemctlMutex;
std::string g_systemctlForTesting;

std::vector<std::string> CommandLine(SystemdControl::Manager manager, const std::vector<std::string>& arguments)
{
    std::vector<std::string> line;
    if (manager == SystemdControl::Manager::User)
        line.push_back("--user");
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

} // namespace

std::string SystemdControl::Program()
{
    {
        std::lock_guard<std::mutex> lock(g_systemctlMutex);
        if (!g_systemctlForTesting.empty())
            return g_systemctlForTesting;
    }
    // Processes that a test starts in a machine of its own run that machine's stand-in.
    if (const std::string root = EnvironmentValue("RONDELMARK_ROOT"); !root.empty() && root[0] == '/') {
        const std::string relocated = std::string(root) + kRelocatedProgram;
        if (::access(relocated.c_str(), X_OK) == 0)
            return relocated;
    }
    for (const char* path : kProgramPaths)
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

std::vector<std::string> SystemdControl::Environment(Manager manager)
{
    std::vector<std::string> environment = SystemTool::Environment();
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

// With no systemctl found the program is empty, which nothing starts from.
int SystemdControl::Run(Manager manager, const std::vector<std::string>& arguments)
{
    return SystemTool::Run(Program(), CommandLine(manager, arguments), Environment(manager));
}

bool SystemdControl::RunInBackground(Manager manager, const std::vector<std::string>& arguments,
                                     std::function<void(int status)> onExit)
{
    return SystemTool::RunInBackground(Program(), CommandLine(manager, arguments), Environment(manager),
                                       std::move(onExit));
}

void SystemdControl::SetProgramForTesting(const std::string& program)
{
    std::lock_guard<std::mutex> lock(g_systemctlMutex);
    g_systemctlForTesting = program;
}

} // namespace rdplatform
