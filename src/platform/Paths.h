// The one place where the program's folders are mapped to the machine: the user's XDG folders
// and the machine-wide folders under the prefix $RONDELMARK_ROOT. The environment is read at
// every call; every folder ends in a separator and is not created here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace rdplatform {

// The process environment read and changed under one lock: the C library's getenv and setenv are
// unsafe against each other on two threads. The folders below read it through here; a change made
// while other threads run (a test's scratch folders) goes through here too. Empty when unset.
std::string EnvironmentValue(const char* name);
void SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value);

class Paths {
public:
    // $HOME, else the user database's home of the real user.
    static std::filesystem::path HomeFolder();

    // $XDG_<kind>_HOME/rondelmark/, by default under the home folder.
    static std::filesystem::path UserConfigFolder(); // ~/.config/rondelmark/
    static std::filesystem::path UserStateFolder();  // ~/.local/state/rondelmark/
    static std::filesystem::path UserCacheFolder();  // ~/.cache/rondelmark/
    static std::filesystem::path UserDataFolder();   // ~/.local/share/rondelmark/

    // XDG_DOWNLOAD_DIR of the user's user-dirs.dirs, else ~/Downloads/.
    static std::filesystem::path DownloadsFolder();
    // $XDG_RUNTIME_DIR; empty when it is not set.
    static std::filesystem::path RuntimeFolder();
    // $TMPDIR, else /tmp/.
    static std::filesystem::path TemporaryFolder();

    // Machine-wide folders, each below $RONDELMARK_ROOT (empty by default).
    static std::filesystem::path MachineConfigFolder(); // /etc/rondelmark/
    static std::filesystem::path MachineLogFolder();    // /var/log/rondelmark/
    static std::filesystem::path MachineRunFolder();    // /run/rondelmark/ (private to the service)
    static std::filesystem::path MachineHelperFolder(); // /run/rondelmark-helper/ (the root helper's socket)
    static std::filesystem::path MachineLockFolder();   // /run/lock/ (root's, sticky, shared by all users)
    static std::filesystem::path MachineLibraryFolder(); // /usr/lib/rondelmark/
    static std::filesystem::path SystemUnitFolder();    // /etc/systemd/system/
    static std::filesystem::path UserUnitFolder();      // /etc/systemd/user/ (every user's manager)

    // Files the kernel keeps, read below $RONDELMARK_SYSTEM_ROOT (empty by default) so that tests
    // give fixtures of their own; not $RONDELMARK_ROOT, which moves only what the program writes.
    static std::filesystem::path KernelRouteTable(); // /proc/net/route (IPv4)
    static std::filesystem::path KernelArpCache();   // /proc/net/arp

    // Whether a path from outside names a file as plainly as it can: absolute, with a file name,
    // no "." or ".." steps and nothing that normalising would change.
    static bool IsPlainFilePath(const std::filesystem::path& path);
};

} // namespace rdplatform
