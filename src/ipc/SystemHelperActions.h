// The helper program's actions on this machine: systemctl and dpkg through the platform's runners
// (fixed absolute paths, argument vectors, a fixed environment), files only in the product's own
// folders. Nothing of a request names a program, a path or an argument here. The unit files and
// the login-screen mechanism are written by other parts, plugged in as hooks (RootHooks() in the
// root helper); an action without its hook fails.
#pragma once

#include "ipc/HelperActions.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace rdhelper {

class SystemHelperActions : public IHelperActions {
public:
    // How long Wait waits for the service to end, and how often it asks.
    static constexpr std::chrono::seconds kServiceEndLimit{30};
    static constexpr std::chrono::milliseconds kServiceEndPoll{250};

    enum class Tool { Systemctl, Dpkg }; // systemctl of the machine's manager, dpkg
    // Runs the tool with the arguments and answers its exit status; negative when it could not be
    // started or waited for, 128 and above when a signal ended it.
    using CommandRunner = std::function<int(Tool tool, const std::vector<std::string>& arguments)>;

    struct Hooks {
        std::function<bool(bool disabled, bool host)> writeUnits;
        std::function<bool()> addAuthPluginMechanism;
        std::function<bool()> removeAuthPluginMechanism;
        std::function<bool()> deleteAuthPlugin;
        // Starts the application as the calling user; unset in the root helper.
        std::function<bool(bool host)> startApp;
        std::function<void(std::chrono::milliseconds)> pause;
    };

    SystemHelperActions(CommandRunner runner, Hooks hooks);

    // The platform's runner: rdplatform::SystemdControl for the machine's manager, or
    // rdplatform::PackageInstaller.
    static int RunTool(Tool tool, const std::vector<std::string>& arguments);
    // The root helper's hooks: the units of its own installation, the login right's mechanism and
    // the plug-in file. Each answers whether the machine is as asked afterwards.
    static Hooks RootHooks();
    // Starts the installed application (<prefix>/bin/rondelmark) as the calling process's user,
    // without waiting for it.
    static bool StartInstalledApp(const std::filesystem::path& installedPrefix, bool host);

    bool WaitForServiceTermination() override;
    bool DeleteOverrides() override;
    bool WriteUnits(bool disabled, bool host) override;
    bool AddAuthPluginMechanism() override;
    bool RemoveAuthPluginMechanism() override;
    bool LoadDaemon(bool host) override;
    bool Uninstall() override;
    bool DeletePreferences() override;
    bool DeleteAuthPlugin() override;
    bool StartApp(bool host) override;

private:
    bool Succeeds(Tool tool, const std::vector<std::string>& arguments);
    bool Hook(const std::function<bool()>& hook, const wchar_t* name);

    CommandRunner m_runner;
    Hooks m_hooks;
};

} // namespace rdhelper
