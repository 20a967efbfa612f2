// The helper program's actions on this machine: systemctl and dpkg at fixed absolute paths with
// argument vectors and a fixed environment, files only in the product's own folders. Nothing of a
// request names a program, a path or an argument here. The unit files and the login-screen
// mechanism are written by other parts; they are plugged in as hooks, and an action without its
// hook fails.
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
    static constexpr const char* kSystemctl = "/usr/bin/systemctl";
    static constexpr const char* kDpkg = "/usr/bin/dpkg";
    static constexpr const char* kServiceUnit = "rondelmarkd.service";
    static constexpr const char* kPackageName = "rondelmark";
    // The only environment the commands get.
    static const std::vector<std::string>& CommandEnvironment();
    // How long Wait waits for the service to end, and how often it asks.
    static constexpr std::chrono::seconds kServiceEndLimit{30};
    static constexpr std::chrono::milliseconds kServiceEndPoll{250};

    // Runs the program with the arguments in CommandEnvironment() and answers its exit status;
    // -1 when it could not be started or did not exit normally.
    using CommandRunner = std::function<int(const std::string& program, const std::vector<std::string>& arguments)>;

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

    // Spawns the program and waits for it.
    static int RunCommand(const std::string& program, const std::vector<std::string>& arguments);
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
    bool Succeeds(const std::string& program, const std::vector<std::string>& arguments);
    bool Hook(const std::function<bool()>& hook, const wchar_t* name);

    CommandRunner m_runner;
    Hooks m_hooks;
};

} // namespace rdhelper
