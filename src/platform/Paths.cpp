#include "platform/Paths.h"

#include "platform/UserAccount.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace rdplatform {

namespace fs = std::filesystem;

namespace {

std::mutex& EnvironmentLock()
{
    static auto* const lock = new std::mutex();
    return *lock;
}

} // namespace

std::string EnvironmentValue(const char* name)
{
    std::lock_guard held(EnvironmentLock());
    const char* value = std::getenv(name);
    return value ? value : "";
}

void SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value)
{
    std::lock_guard held(EnvironmentLock());
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

namespace {

const char* kProductFolder = "rondelmark";

// A folder path that ends in exactly one separator.
fs::path AsFolder(fs::path p)
{
    p += "/";
    return p.lexically_normal();
}

// The XDG rule: a value that is unset, empty or relative is ignored.
fs::path XdgBase(const char* variable, const char* fallbackBelowHome)
{
    const fs::path value = EnvironmentValue(variable);
    if (value.is_absolute())
        return value;
    return Paths::HomeFolder() / fallbackBelowHome;
}

fs::path Machine(const char* folder)
{
    return AsFolder(fs::path(EnvironmentValue("RONDELMARK_ROOT") + folder));
}

fs::path SystemFile(const char* file)
{
    return fs::path(EnvironmentValue("RONDELMARK_SYSTEM_ROOT") + file);
}

// XDG_DOWNLOAD_DIR="$HOME/..." or "/..." from user-dirs.dirs; empty when absent.
fs::path DownloadsFromUserDirs()
{
    std::ifstream in(XdgBase("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const size_t end = line.find('"', key.size());
        if (end == std::string::npos)
            return {};
        std::string value = line.substr(key.size(), end - key.size());
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            return Paths::HomeFolder() / fs::path(value.substr(5)).relative_path();
        return fs::path(value).is_absolute() ? fs::path(value) : fs::path();
    }
    return {};
}

} // namespace

fs::path Paths::HomeFolder()
{
    std::string home = EnvironmentValue("HOME");
    if (home.empty())
        home = HomeFolderOfUser(RealUserId());
    return AsFolder(home.empty() ? fs::path("/") : fs::path(home));
}

fs::path Paths::UserConfigFolder()
{
    return AsFolder(XdgBase("XDG_CONFIG_HOME", ".config") / kProductFolder);
}

fs::path Paths::UserStateFolder()
{
    return AsFolder(XdgBase("XDG_STATE_HOME", ".local/state") / kProductFolder);
}

fs::path Paths::UserCacheFolder()
{
    return AsFolder(XdgBase("XDG_CACHE_HOME", ".cache") / kProductFolder);
}

fs::path Paths::UserDataFolder()
{
    return AsFolder(XdgBase("XDG_DATA_HOME", ".local/share") / kProductFolder);
}

fs::path Paths::DownloadsFolder()
{
    const fs::path configured = DownloadsFromUserDirs();
    return AsFolder(configured.empty() ? HomeFolder() / "Downloads" : configured);
}

fs::path Paths::RuntimeFolder()
{
    const fs::path value = EnvironmentValue("XDG_RUNTIME_DIR");
    return value.is_absolute() ? AsFolder(value) : fs::path();
}

fs::path Paths::TemporaryFolder()
{
    const fs::path value = EnvironmentValue("TMPDIR");
    return AsFolder(value.is_absolute() ? value : fs::path("/tmp"));
}

fs::path Paths::MachineConfigFolder()
{
    return Machine("/etc/rondelmark");
}

fs::path Paths::MachineLogFolder()
{
    return Machine("/var/log/rondelmark");
}

fs::path Paths::MachineRunFolder()
{
    return Machine("/run/rondelmark");
}

fs::path Paths::MachineHelperFolder()
{
    return Machine("/run/rondelmark-helper");
}

fs::path Paths::MachineLockFolder()
{
    return Machine("/run/lock");
}

fs::path Paths::MachineLibraryFolder()
{
    return Machine("/usr/lib/rondelmark");
}

fs::path Paths::SystemUnitFolder()
{
    return Machine("/etc/systemd/system");
}

fs::path Paths::UserUnitFolder()
{
    return Machine("/etc/systemd/user");
}

fs::path Paths::KernelRouteTable()
{
    return SystemFile("/proc/net/route");
}

fs::path Paths::KernelArpCache()
{
    return SystemFile("/proc/net/arp");
}

bool Paths::IsPlainFilePath(const fs::path& path)
{
    if (!path.is_absolute() || path.lexically_normal() != path || !path.has_filename())
        return false;
    for (const fs::path& step : path)
        if (step == "." || step == "..")
            return false;
    return true;
}

} // namespace rdplatform
