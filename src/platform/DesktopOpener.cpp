#include "platform/DesktopOpener.h"

#include "platform/ProcessSpawn.h"

#include <array>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace rdplatform {

namespace {

constexpr std::array<const char*, 3> kSystemFolders = {"/usr/bin", "/bin", "/usr/local/bin"};
constexpr const char* kFixedPath = "PATH=/usr/local/bin:/usr/bin:/bin";
// XAUTHORITY and XDG_CURRENT_DESKTOP beside the obvious ones: without the first the browser cannot
// reach an X display whose cookie is not in ~/.Xauthority, without the second xdg-open cannot
// tell which desktop's own opener to hand the URL to.
constexpr std::array<std::string_view, 8> kKeptVariables = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "XDG_CURRENT_DESKTOP", "HOME", "LANG",
};

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindSystemUrlOpener()
{
    for (const char* folder : kSystemFolders) {
        const std::string candidate = std::string(folder) + "/xdg-open";
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return {};
}

} // namespace

const std::string& SystemUrlOpener()
{
    static const std::string opener = FindSystemUrlOpener();
    return opener;
}

std::vector<std::string> UrlOpenerEnvironment(const std::vector<std::string>& environment)
{
    std::vector<std::string> kept{kFixedPath};
    for (const std::string& entry : environment) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string_view name(entry.data(), equals);
        for (std::string_view wanted : kKeptVariables) {
            if (name == wanted) {
                kept.push_back(entry);
                break;
            }
        }
    }
    return kept;
}

bool StartUrlOpener(const std::string& program, const std::string& url, std::function<void(int)> onExit)
{
    const SpawnResult started = SpawnProcess(program, {url}, UrlOpenerEnvironment(CurrentEnvironment()));
    if (started.processId < 0)
        return false;
    ReapInBackground(started.processId, std::move(onExit));
    return true;
}

} // namespace rdplatform
