#include "ipc/ProcessControl.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/ApplicationBundle.h"
#include "ipc/LaunchJobPaths.h"
#include "ipc/UserIdentity.h"
#include "platform/AtomicFile.h"
#include "platform/PackageInstaller.h"
#include "platform/Paths.h"
#include "platform/SystemdControl.h"
#include "platform/UserAccount.h"

#include <boost/format.hpp>

#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace rdhelper {

namespace fs = std::filesystem;
using rdplatform::SystemdControl;

namespace {

std::wstring CommandText(SystemdControl::Manager manager, const std::vector<std::string>& arguments)
{
    std::string text = "systemctl";
    if (manager == SystemdControl::Manager::User)
        text += " --user";
    for (const std::string& argument : arguments)
        text += " " + argument;
    return Utf8ToWString(text);
}

void LogEnd(const std::wstring& operation, const std::wstring& command, int status)
{
    const int level = status == 0 ? LogLevel::Info : LogLevel::Error;
    if (status == SystemdControl::kNotStarted)
        RD_LOG(level, boost::wformat(L"%1%: %2% could not be started") % operation % command);
    else
        RD_LOG(level, boost::wformat(L"%1%: %2% ended with status %3%") % operation % command % status);
}

int RunWaited(const wchar_t* operation, SystemdControl::Manager manager, const std::vector<std::string>& arguments)
{
    const int status = SystemdControl::Run(manager, arguments);
    LogEnd(operation, CommandText(manager, arguments), status);
    return status;
}

bool RunInBackground(const wchar_t* operation, SystemdControl::Manager manager, const std::vector<std::string>& arguments)
{
    const std::wstring name = operation;
    const std::wstring command = CommandText(manager, arguments);
    return SystemdControl::RunInBackground(manager, arguments,
                                           [name, command](int status) { LogEnd(name, command, status); });
}

bool MayChangeMachine(const wchar_t* operation, uint32_t callerUserId)
{
    if (!IsCurrentUserRootUser())
        return false;
    if (!IsMachineAdministrator(callerUserId)) {
        RD_LOG(LogLevel::Critical, boost::wformat(L"%1%: refused for user %2%, who is no administrator") % operation %
                                       callerUserId);
        return false;
    }
    return true;
}

// The path without a trailing separator.
fs::path Plain(const fs::path& path)
{
    const fs::path normal = path.lexically_normal();
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

// Where a file named directly in the folder is written: the folder's canonical path and the
// file's name. The caller must name the folder itself (as configured or canonical), without any
// step that leads elsewhere: a link of the caller's on the way could be changed after the check.
std::optional<fs::path> PlaceDirectlyIn(const fs::path& path, const fs::path& folder)
{
    if (!rdplatform::Paths::IsPlainFilePath(path))
        return std::nullopt;
    if (path.filename().string().front() == '.')
        return std::nullopt;
    std::error_code ec;
    const fs::path allowed = fs::canonical(folder, ec);
    const fs::path parent = path.parent_path();
    if (ec || (parent != Plain(folder) && parent != allowed))
        return std::nullopt;
    return allowed / path.filename();
}

} // namespace

void UnloadGUIAgent()
{
    RunInBackground(L"rdhelper::UnloadGUIAgent()", SystemdControl::Manager::User, {"stop", LaunchJobPaths::kGUIUnit});
}

void UnloadGUIAgent(std::function<void(int status)> ended)
{
    const std::vector<std::string> arguments{"stop", LaunchJobPaths::kGUIUnit};
    const std::wstring command = CommandText(SystemdControl::Manager::User, arguments);
    SystemdControl::RunInBackground(SystemdControl::Manager::User, arguments,
                                    [command, ended = std::move(ended)](int status) {
                                        LogEnd(L"rdhelper::UnloadGUIAgent()", command, status);
                                        if (ended)
                                            ended(status);
                                    });
}

int UnloadDesktopAgent(bool wait)
{
    const std::vector<std::string> arguments{"stop", LaunchJobPaths::kDesktopUnit};
    if (wait)
        return RunWaited(L"rdhelper::UnloadDesktopAgent()", SystemdControl::Manager::User, arguments);
    return RunInBackground(L"rdhelper::UnloadDesktopAgent()", SystemdControl::Manager::User, arguments)
               ? 0
               : SystemdControl::kNotStarted;
}

void UnloadServiceDaemon()
{
    RunInBackground(L"rdhelper::UnloadServiceDaemon()", SystemdControl::Manager::System,
                    {"stop", "--no-block", LaunchJobPaths::kServiceUnit});
}

bool WriteLaunchPropertyLists(bool disabled, bool isHost)
{
    const bool written = ApplicationBundle::MainBundle().writeLaunchDaemonPropertyLists(disabled, isHost);
    const int reloaded = RunWaited(L"rdhelper::WriteLaunchPropertyLists()", SystemdControl::Manager::System,
                                   {"daemon-reload"});
    return written && reloaded == 0;
}

bool IsMachineAdministrator(uint32_t callerUserId)
{
    return rdplatform::IsAdministrator(callerUserId);
}

fs::path RootFileFolder()
{
    return rdplatform::Paths::MachineConfigFolder();
}

bool RunInstallerPackage(const std::wstring& packagePath, uint32_t callerUserId)
{
    const wchar_t* operation = L"rdhelper::RunInstallerPackage()";
    if (packagePath.empty() || !MayChangeMachine(operation, callerUserId))
        return false;
    const fs::path package = WStringToUtf8(packagePath);
    if (package.extension() != rdplatform::PackageInstaller::kPackageExtension ||
        !rdplatform::PackageInstaller::IsRootControlled(package)) {
        RD_LOG(LogLevel::Critical, boost::wformat(L"%1%: %2% is no package file that only root controls; not installed") %
                                       operation % Utf8ToWString(package.string()));
        return false;
    }
    const std::wstring command = L"dpkg --install " + Utf8ToWString(package.string());
    return rdplatform::PackageInstaller::InstallInBackground(
        package, [operation, command](int status) { LogEnd(operation, command, status); });
}

bool WriteFileOwnedByRoot(const std::wstring& content, const std::wstring& path, uint32_t callerUserId)
{
    const wchar_t* operation = L"rdhelper::WriteFileOwnedByRoot()";
    if (content.empty() || path.empty() || !MayChangeMachine(operation, callerUserId))
        return false;
    const fs::path named = WStringToUtf8(path);
    const std::optional<fs::path> place = PlaceDirectlyIn(named, RootFileFolder());
    if (!place) {
        RD_LOG(LogLevel::Critical, boost::wformat(L"%1%: %2% is outside %3%; not written") % operation %
                                       Utf8ToWString(named.string()) % Utf8ToWString(RootFileFolder().string()));
        return false;
    }
    const fs::path& file = *place;
    rdplatform::AtomicFile::Options options;
    options.mode = 0600;
    options.owner = 0;
    if (const int error = rdplatform::AtomicFile::Write(file, WStringToUtf8(content), options)) {
        RD_LOG(LogLevel::Error, boost::wformat(L"%1%: writing %2% failed: %3%") % operation %
                                    Utf8ToWString(file.string()) % Utf8ToWString(std::strerror(error)));
        return false;
    }
    return true;
}

} // namespace rdhelper

bool LoadLaunchAgents()
{
    using rdhelper::LaunchJobPaths;
    const wchar_t* operation = L"LoadLaunchAgents()";
    const auto user = rdplatform::SystemdControl::Manager::User;
    bool done = rdhelper::RunWaited(operation, user, {"daemon-reload"}) == 0;
    done &= rdhelper::RunWaited(operation, user, {"start", LaunchJobPaths::kDesktopUnit}) == 0;
    done &= rdhelper::RunWaited(operation, user, {"start", LaunchJobPaths::kGUIUnit}) == 0;
    return done;
}
