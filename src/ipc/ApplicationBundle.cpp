#include "ipc/ApplicationBundle.h"

#include "core/Logging.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "ipc/HelperInstallation.h"
#include "ipc/LaunchJobPaths.h"
#include "ipc/LaunchJobUnit.h"

#include <boost/format.hpp>

#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using rdhelper::LaunchJobPaths;
using rdhelper::LaunchJobUnit;
using rdplatform::PreferenceArray;
using rdplatform::PreferenceDictionary;

namespace {

std::string Option(const char* userDefault)
{
    return std::string("-") + userDefault;
}

PreferenceArray Strings(const std::vector<std::string>& texts)
{
    return PreferenceArray(texts.begin(), texts.end());
}

bool WriteJob(const std::optional<PreferenceDictionary>& list, LaunchJobUnit::Scope scope, const fs::path& path)
{
    bool written = true;
    if (list) {
        const auto unit = LaunchJobUnit::FromPropertyList(*list, scope);
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        const int error = unit ? unit->Write(path) : EINVAL;
        if (error) {
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"ApplicationBundle::writeLaunchDaemonPropertyLists: "
                                                             L"writing %1% failed: %2%") %
                                                  rdhelper::Utf8ToWString(path.string()) %
                                                  rdhelper::Utf8ToWString(std::strerror(error)));
            written = false;
        }
    }
    if (fs::exists(path))
        ApplicationBundle::setLaunchPlistRightsForFile(path);
    return written;
}

} // namespace

ApplicationBundle::ApplicationBundle(fs::path executableFolder) : m_folder(std::move(executableFolder)) {}

ApplicationBundle ApplicationBundle::MainBundle()
{
    return ApplicationBundle(rdhelper::HelperInstallation::ProgramFolder());
}

fs::path ApplicationBundle::pathForAuxiliaryExecutable(const std::string& name) const
{
    if (m_folder.empty())
        return {};
    const fs::path path = m_folder / name;
    std::error_code ec;
    return fs::is_regular_file(path, ec) ? path : fs::path();
}

PreferenceDictionary ApplicationBundle::commonLaunchdPropertyList(bool disabled)
{
    return {{"KeepAlive", true}, {"RunAtLoad", true}, {"Disabled", disabled}};
}

std::optional<PreferenceDictionary> ApplicationBundle::JobList(bool disabled, const char* label, const char* operation,
                                                               const char* pathName, const std::string& executable,
                                                               std::vector<std::string> options,
                                                               std::vector<std::string> sessionTypes) const
{
    const fs::path path = pathForAuxiliaryExecutable(executable);
    if (path.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"%1%: %2% not found") % operation % pathName);
        return std::nullopt;
    }
    PreferenceDictionary list = commonLaunchdPropertyList(disabled);
    list["Label"] = label;
    options.insert(options.begin(), path.string());
    list["ProgramArguments"] = Strings(options);
    list["WorkingDirectory"] = path.parent_path().string();
    if (!sessionTypes.empty())
        list["LimitLoadToSessionType"] = Strings(sessionTypes);
    return list;
}

std::optional<PreferenceDictionary> ApplicationBundle::daemonLaunchdPropertyList(bool disabled, bool isHost) const
{
    return JobList(disabled, LaunchJobPaths::kServiceLabel, "ApplicationBundle::daemonLaunchdPropertyList", "daemonPath",
                   kServiceExecutable, {Option(rdhelper::kUserDefaultModule), isHost ? kHostMode : kFullMode}, {});
}

std::optional<PreferenceDictionary> ApplicationBundle::desktopLaunchdPropertyList(bool disabled, bool isHost) const
{
    return JobList(disabled, LaunchJobPaths::kDesktopLabel, "ApplicationBundle::desktopLaunchdPropertyList",
                   "desktopPath", kDesktopExecutable,
                   {Option(rdhelper::kUserDefaultRunAsAgent), "YES", Option(rdhelper::kUserDefaultModule),
                    isHost ? kHostMode : kFullMode},
                   {kLoginWindowSession, kAquaSession});
}

std::optional<PreferenceDictionary> ApplicationBundle::guiLaunchdPropertyList(bool disabled, bool isHost) const
{
    return JobList(disabled, LaunchJobPaths::kGUILabel, "ApplicationBundle::guiLaunchdPropertyList", "mainAppPath",
                   isHost ? kHostGUIExecutable : kGUIExecutable, {Option(rdhelper::kUserDefaultRunAsAgent), "YES"},
                   {kAquaSession});
}

bool ApplicationBundle::writeLaunchDaemonPropertyLists(bool disabled, bool isHost) const
{
    bool written = WriteJob(daemonLaunchdPropertyList(disabled, isHost), LaunchJobUnit::Scope::System,
                            LaunchJobPaths::ServiceDaemonPath());
    written &= WriteJob(desktopLaunchdPropertyList(disabled, isHost), LaunchJobUnit::Scope::User,
                        LaunchJobPaths::DesktopAgentPath());
    written &= WriteJob(guiLaunchdPropertyList(disabled, isHost), LaunchJobUnit::Scope::User,
                        LaunchJobPaths::GUIAgentPath());
    return written;
}

bool ApplicationBundle::setLaunchPlistRightsForFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool done = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (done && ::geteuid() == 0)
        done = ::fchown(fd, 0, 0) == 0;
    done = done && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    return done;
}
