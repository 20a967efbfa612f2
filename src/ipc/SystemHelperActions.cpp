#include "ipc/SystemHelperActions.h"

#include "core/Logging.h"
#include "core/ProcessEnvironment.h"
#include "ipc/ApplicationBundle.h"
#include "ipc/AuthorizationPluginHelper.h"
#include "ipc/LaunchJobPaths.h"
#include "ipc/ProcessControl.h"
#include "platform/PackageInstaller.h"
#include "platform/Paths.h"
#include "platform/ProcessSpawn.h"
#include "platform/SystemdControl.h"

#include <boost/format.hpp>

#include <system_error>
#include <thread>

namespace rdhelper {

namespace fs = std::filesystem;
using rdplatform::PackageInstaller;
using rdplatform::SystemdControl;

namespace {

constexpr const char* kPreferencePrefix = "com.rondelmark.";
constexpr const char* kPreferenceSuffix = ".plist";
// Exit statuses from here up are a signal's end, not the tool's answer.
constexpr int kEndedBySignal = 128;

std::wstring CommandText(SystemHelperActions::Tool tool, const std::vector<std::string>& arguments)
{
    std::string text = tool == SystemHelperActions::Tool::Dpkg ? "dpkg" : "systemctl";
    for (const std::string& argument : arguments)
        text += " " + argument;
    return Utf82WString(text);
}

} // namespace

SystemHelperActions::SystemHelperActions(CommandRunner runner, Hooks hooks)
    : m_runner(std::move(runner)), m_hooks(std::move(hooks))
{
    if (!m_hooks.pause)
        m_hooks.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

int SystemHelperActions::RunTool(Tool tool, const std::vector<std::string>& arguments)
{
    return tool == Tool::Dpkg ? PackageInstaller::Run(arguments)
                              : SystemdControl::Run(SystemdControl::Manager::System, arguments);
}

SystemHelperActions::Hooks SystemHelperActions::RootHooks()
{
    Hooks hooks;
    hooks.writeUnits = &WriteLaunchPropertyLists;
    // The mechanism's changes report nothing themselves: the right read back afterwards tells.
    hooks.addAuthPluginMechanism = [] {
        AuthorizationPluginHelper::addAuthPluginMechanism();
        return !AuthorizationPluginHelper::shouldAuthPluginBeAddedToDatabase();
    };
    hooks.removeAuthPluginMechanism = [] {
        AuthorizationPluginHelper::removeAuthPluginMechanism();
        return AuthorizationPluginHelper::shouldAuthPluginBeAddedToDatabase();
    };
    hooks.deleteAuthPlugin = &AuthorizationPluginHelper::deleteAuthPluginFromDisk;
    return hooks;
}

bool SystemHelperActions::StartInstalledApp(const fs::path& installedPrefix, bool host)
{
    std::vector<std::string> arguments;
    if (host)
        arguments = {std::string("-") + kUserDefaultModule, ApplicationBundle::kHostMode};
    const std::string program = (installedPrefix / "bin" / ApplicationBundle::kGUIExecutable).string();
    const rdplatform::SpawnResult started =
        rdplatform::SpawnProcess(program, arguments, rdplatform::CurrentEnvironment());
    if (started.processId < 0) {
        RD_LOG(LogLevel::Error, boost::wformat(L"SystemHelperActions::StartApp(): %1% did not start (%2%)") %
                                    Utf82WString(program) % started.error);
        return false;
    }
    rdplatform::ReapInBackground(started.processId);
    return true;
}

bool SystemHelperActions::Succeeds(Tool tool, const std::vector<std::string>& arguments)
{
    const int status = m_runner(tool, arguments);
    if (status != 0)
        RD_LOG(LogLevel::Error,
               boost::wformat(L"SystemHelperActions: \"%1%\" ended with %2%") % CommandText(tool, arguments) % status);
    return status == 0;
}

bool SystemHelperActions::Hook(const std::function<bool()>& hook, const wchar_t* name)
{
    if (!hook) {
        RD_LOG(LogLevel::Error, boost::wformat(L"SystemHelperActions::%1%(): not available in this helper") % name);
        return false;
    }
    return hook();
}

bool SystemHelperActions::WaitForServiceTermination()
{
    const std::vector<std::string> query{"is-active", "--quiet", LaunchJobPaths::kServiceUnit};
    for (auto waited = std::chrono::milliseconds(0); waited < kServiceEndLimit; waited += kServiceEndPoll) {
        const int status = m_runner(Tool::Systemctl, query);
        if (status < 0 || status >= kEndedBySignal)
            return false;
        if (status != 0)
            return true; // not active any more
        m_hooks.pause(kServiceEndPoll);
    }
    RD_LOG(LogLevel::Error, L"SystemHelperActions::WaitForServiceTermination(): the service is still running");
    return false;
}

bool SystemHelperActions::DeleteOverrides()
{
    return Succeeds(Tool::Systemctl, {"revert", LaunchJobPaths::kServiceUnit});
}

bool SystemHelperActions::WriteUnits(bool disabled, bool host)
{
    if (!m_hooks.writeUnits)
        return Hook({}, L"WriteUnits");
    return m_hooks.writeUnits(disabled, host);
}

bool SystemHelperActions::AddAuthPluginMechanism()
{
    return Hook(m_hooks.addAuthPluginMechanism, L"AddAuthPluginMechanism");
}

bool SystemHelperActions::RemoveAuthPluginMechanism()
{
    return Hook(m_hooks.removeAuthPluginMechanism, L"RemoveAuthPluginMechanism");
}

bool SystemHelperActions::LoadDaemon(bool)
{
    return Succeeds(Tool::Systemctl, {"start", LaunchJobPaths::kServiceUnit});
}

bool SystemHelperActions::Uninstall()
{
    return Succeeds(Tool::Systemctl, {"disable", "--now", LaunchJobPaths::kServiceUnit}) &&
           Succeeds(Tool::Dpkg, {"--remove", PackageInstaller::kProductPackage});
}

bool SystemHelperActions::DeletePreferences()
{
    // The machine's domains only: a user's own preferences are that user's to delete.
    const fs::path folder = rdplatform::Paths::MachineConfigFolder();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return ec == std::errc::no_such_file_or_directory;
    bool removedAll = true;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPreferencePrefix, 0) != 0 || name.size() < std::char_traits<char>::length(kPreferenceSuffix) ||
            name.compare(name.size() - std::char_traits<char>::length(kPreferenceSuffix), std::string::npos,
                         kPreferenceSuffix) != 0)
            continue;
        std::error_code removeError;
        if (!entry.is_symlink(removeError) && !entry.is_regular_file(removeError))
            continue;
        if (!fs::remove(entry.path(), removeError)) {
            removedAll = false;
            RD_LOG(LogLevel::Error, boost::wformat(L"SystemHelperActions::DeletePreferences(): %1% stays (%2%)") %
                                        Utf82WString(entry.path().string()) % Utf82WString(removeError.message()));
        }
    }
    return removedAll;
}

bool SystemHelperActions::DeleteAuthPlugin()
{
    return Hook(m_hooks.deleteAuthPlugin, L"DeleteAuthPlugin");
}

bool SystemHelperActions::StartApp(bool host)
{
    if (!m_hooks.startApp)
        return Hook({}, L"StartApp");
    return m_hooks.startApp(host);
}

} // namespace rdhelper
