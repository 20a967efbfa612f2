#include "platform/PackageInstaller.h"

#include "platform/Paths.h"
#include "platform/SystemTool.h"

#include <mutex>

#include <sys/stat.h>

namespace rdplatform {

namespace fs = std::filesystem;

namespace {

std::mutex g_programMutex;
std::string g_programForTesting;

bool OnlyRootChanges(const struct stat& info)
{
    const bool sharedFolder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX);
    return info.st_uid == 0 && (sharedFolder || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

} // namespace

std::string PackageInstaller::Program()
{
    std::lock_guard<std::mutex> lock(g_programMutex);
    return g_programForTesting.empty() ? kProgram : g_programForTesting;
}

std::vector<std::string> PackageInstaller::Environment()
{
    std::vector<std::string> environment = SystemTool::Environment();
    environment.push_back("DEBIAN_FRONTEND=noninteractive");
    return environment;
}

bool PackageInstaller::IsRootControlled(const fs::path& path)
{
    if (!Paths::IsPlainFilePath(path))
        return false;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !OnlyRootChanges(info))
            return false;
        if (folder == folder.root_path())
            return true;
    }
}

int PackageInstaller::Run(const std::vector<std::string>& arguments)
{
    return SystemTool::Run(Program(), arguments, Environment());
}

bool PackageInstaller::InstallInBackground(const fs::path& package, std::function<void(int status)> onExit)
{
    return SystemTool::RunInBackground(Program(), {"--install", package.string()}, Environment(), std::move(onExit));
}

void PackageInstaller::SetProgramForTesting(const std::string& program)
{
    std::lock_guard<std::mutex> lock(g_programMutex);
    g_programForTesting = program;
}

} // namespace rdplatform
