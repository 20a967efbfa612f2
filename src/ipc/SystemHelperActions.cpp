#include "ipc/SystemHelperActions.h"

#include "core/Logging.h"
#include "platform/Paths.h"
#include "platform/ProcessSpawn.h"

#include <boost/format.hpp>

#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace rdhelper {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPreferencePrefix = "com.rondelmark.";
constexpr const char* kPreferenceSuffix = ".plist";

std::wstring CommandText(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string text = program;
    for (const std::string& argument : arguments)
        text += " " + argument;
    return Utf82WString(text);
}

} // namespace

const std::vector<std::string>& SystemHelperActions::CommandEnvironment()
{
    static const std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"};
    return environment;
}

SystemHelperActions::SystemHelperActions(CommandRunner runner, Hooks hooks)
    : m_runner(std::move(runner)), m_hooks(std::move(hooks))
{
    if (!m_hooks.pause)
        m_hooks.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

int SystemHelperActions::RunCommand(const std::string& program, const std::vector<std::string>& arguments)
{
    const rdplatform::SpawnResult started = rdplatform::SpawnProcess(program, arguments, CommandEnvironment());
    if (started.processId < 0)
        return -1;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(started.processId, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != started.processId || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool SystemHelperActions::StartInstalledApp(const fs::path& installedPrefix, bool host)
{
    std::vector<std::string> arguments;
    if (host)
        arguments = {"-Module", "Host"};
    const std::string program = (installedPrefix / "bin" / "rondelmark").string();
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

bool SystemHelperActions::Succeeds(const std::string& program, const std::vector<std::string>& arguments)
{
    const int status = m_runner(program, arguments);
    if (status != 0)
        RD_LOG(LogLevel::Error,
               boost::wformat(L"SystemHelperActions: \"%1%\" ended with %2%") % CommandText(program, arguments) % status);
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
    const std::vector<std::string> query{"is-active", "--quiet", kServiceUnit};
    for (auto waited = std::chrono::milliseconds(0); waited < kServiceEndLimit; waited += kServiceEndPoll) {
        const int status = m_runner(kSystemctl, query);
        if (status < 0)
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
    return Succeeds(kSystemctl, {"revert", kServiceUnit});
}

bool SystemHelperActions::WriteUnits(bool disabled, bool host)
{
    if (!m_hooks.writeUnits)
        return Hook({}, L"WriteUnits");
    return m_hooks.writeUnits(disabled, host) && Succeeds(kSystemctl, {"daemon-reload"});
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
    return Succeeds(kSystemctl, {"start", kServiceUnit});
}

bool SystemHelperActions::Uninstall()
{
    return Succeeds(kSystemctl, {"disable", "--now", kServiceUnit}) && Succeeds(kDpkg, {"--remove", kPackageName});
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
