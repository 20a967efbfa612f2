#include "ipc/ApplicationBundle.h"

#include "ipc/LaunchJobPaths.h"
#include "platform/SystemdUnit.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using rdhelper::LaunchJobPaths;
using rdplatform::PreferenceArray;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceValue;
namespace fs = std::filesystem;

namespace {

// An installation with the four executables (any may be left out), and the machine's folders
// redirected into the log folder's root.
class ApplicationBundleTest : public testing::Test {
protected:
    void Install(std::vector<std::string> executables = {ApplicationBundle::kServiceExecutable,
                                                         ApplicationBundle::kDesktopExecutable,
                                                         ApplicationBundle::kGUIExecutable,
                                                         ApplicationBundle::kHostGUIExecutable})
    {
        for (const std::string& name : executables) {
            const fs::path path = Folder() / name;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "#!/bin/sh\n";
            fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
    }
    fs::path Folder() const { return m_install.Path() / "my programs"; }
    ApplicationBundle Bundle() const { return ApplicationBundle(Folder()); }
    std::string Path(const char* name) const { return (Folder() / name).string(); }

    rdtest::LogCapture m_log;
    rdtest::ScratchFolder m_install;
};

PreferenceArray ArrayOfStrings(std::vector<std::string> texts)
{
    return PreferenceArray(texts.begin(), texts.end());
}

std::string RunShell(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        output += "rc=" + std::to_string(WEXITSTATUS(pclose(pipe)));
    }
    return output;
}

} // namespace

TEST_F(ApplicationBundleTest, ListsCarryTheJobsKeys)
{
    Install();
    const ApplicationBundle bundle = Bundle();
    const auto common = [](bool disabled) {
        return PreferenceDictionary{{"KeepAlive", true}, {"RunAtLoad", true}, {"Disabled", disabled}};
    };
    EXPECT_EQ(ApplicationBundle::commonLaunchdPropertyList(true), common(true));

    PreferenceDictionary daemon = common(false);
    daemon["Label"] = LaunchJobPaths::kServiceLabel;
    daemon["ProgramArguments"] = ArrayOfStrings({Path("rondelmarkd"), "-Module", "Host"});
    daemon["WorkingDirectory"] = Folder().string();
    EXPECT_EQ(bundle.daemonLaunchdPropertyList(false, true), daemon) << "no session types";

    PreferenceDictionary desktop = common(true);
    desktop["Label"] = LaunchJobPaths::kDesktopLabel;
    desktop["ProgramArguments"] =
        ArrayOfStrings({Path("helpers/rondelmark-desktop"), "-RunAsAgent", "YES", "-Module", "Full"});
    desktop["WorkingDirectory"] = (Folder() / "helpers").string();
    desktop["LimitLoadToSessionType"] = ArrayOfStrings({"LoginWindow", "Aqua"});
    EXPECT_EQ(bundle.desktopLaunchdPropertyList(true, false), desktop);

    PreferenceDictionary gui = common(false);
    gui["Label"] = LaunchJobPaths::kGUILabel;
    gui["ProgramArguments"] = ArrayOfStrings({Path("rondelmark-host"), "-RunAsAgent", "YES"});
    gui["WorkingDirectory"] = Folder().string();
    gui["LimitLoadToSessionType"] = ArrayOfStrings({"Aqua"});
    EXPECT_EQ(bundle.guiLaunchdPropertyList(false, true), gui);
    EXPECT_EQ((*bundle.guiLaunchdPropertyList(false, false))["ProgramArguments"],
              PreferenceValue(ArrayOfStrings({Path("rondelmark"), "-RunAsAgent", "YES"})));
}

TEST_F(ApplicationBundleTest, UnitFilesCarryTheKeysAndPassVerification)
{
    Install();
    ASSERT_TRUE(Bundle().writeLaunchDaemonPropertyLists(false, true));

    const std::string q = rdplatform::SystemdUnit::QuoteArgument(Path("rondelmarkd"));
    EXPECT_EQ(rdtest::LogFolder::ReadFile(LaunchJobPaths::ServiceDaemonPath()),
              "[Unit]\nDescription=com.rondelmark.service\n\n"
              "[Service]\nExecStart=" + q + " \"-Module\" \"Host\"\nWorkingDirectory=" + Folder().string() +
                  "\nRestart=always\n\n[Install]\nWantedBy=multi-user.target\n");
    EXPECT_EQ(rdtest::LogFolder::ReadFile(LaunchJobPaths::DesktopAgentPath()),
              "[Unit]\nDescription=com.rondelmark.desktop\nPartOf=graphical-session.target\n"
              "After=graphical-session.target\n\n[Service]\nExecStart=" +
                  rdplatform::SystemdUnit::QuoteArgument(Path("helpers/rondelmark-desktop")) +
                  " \"-RunAsAgent\" \"YES\" \"-Module\" \"Host\"\nWorkingDirectory=" + (Folder() / "helpers").string() +
                  "\nRestart=always\n\n[Install]\nWantedBy=graphical-session.target\n");
    EXPECT_NE(rdtest::LogFolder::ReadFile(LaunchJobPaths::GUIAgentPath()).find("ConditionUser=!@system\n"),
              std::string::npos)
        << "the GUI agent does not run for the login screen";

    for (const fs::path& unit : {LaunchJobPaths::ServiceDaemonPath(), LaunchJobPaths::DesktopAgentPath(),
                                 LaunchJobPaths::GUIAgentPath()}) {
        struct stat info;
        ASSERT_EQ(stat(unit.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << unit;
    }
    EXPECT_TRUE(fs::is_symlink(LaunchJobPaths::ServiceDaemonPath().parent_path() / "multi-user.target.wants" /
                               LaunchJobPaths::kServiceUnit));
    EXPECT_TRUE(fs::exists(LaunchJobPaths::GUIAgentPath().parent_path() / "graphical-session.target.wants" /
                           LaunchJobPaths::kGUIUnit))
        << "enabled: the link resolves";

    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): units not verified";
    rdtest::ScratchFolder runtime;
    EXPECT_EQ(RunShell("systemd-analyze verify '" + LaunchJobPaths::ServiceDaemonPath().string() + "'"), "rc=0");
    for (const fs::path& unit : {LaunchJobPaths::DesktopAgentPath(), LaunchJobPaths::GUIAgentPath()})
        EXPECT_EQ(RunShell("XDG_RUNTIME_DIR='" + runtime.Path().string() + "' systemd-analyze --user verify '" +
                      unit.string() + "'"),
                  "rc=0");
}

TEST_F(ApplicationBundleTest, DisabledJobsKeepTheirKeysButLoseTheirLinks)
{
    Install();
    ASSERT_TRUE(Bundle().writeLaunchDaemonPropertyLists(false, false));
    ASSERT_TRUE(Bundle().writeLaunchDaemonPropertyLists(true, false));
    const fs::path wants = LaunchJobPaths::ServiceDaemonPath().parent_path() / "multi-user.target.wants";
    EXPECT_FALSE(fs::exists(fs::symlink_status(wants / LaunchJobPaths::kServiceUnit)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(LaunchJobPaths::DesktopAgentPath().parent_path() /
                                               "graphical-session.target.wants" / LaunchJobPaths::kDesktopUnit)));
    const std::string service = rdtest::LogFolder::ReadFile(LaunchJobPaths::ServiceDaemonPath());
    EXPECT_NE(service.find("Restart=always\n"), std::string::npos) << "KeepAlive stays";
    EXPECT_NE(service.find("\"-Module\" \"Full\""), std::string::npos);
    EXPECT_NE(service.find("WantedBy=multi-user.target"), std::string::npos) << "RunAtLoad stays";
}

TEST_F(ApplicationBundleTest, AMissingExecutableLeavesItsJobAsItWas)
{
    Install({ApplicationBundle::kServiceExecutable, ApplicationBundle::kGUIExecutable});
    fs::create_directories(LaunchJobPaths::DesktopAgentPath().parent_path());
    std::ofstream(LaunchJobPaths::DesktopAgentPath()) << "previous";

    EXPECT_TRUE(Bundle().writeLaunchDaemonPropertyLists(false, false));
    EXPECT_EQ(rdtest::LogFolder::ReadFile(LaunchJobPaths::DesktopAgentPath()), "previous");
    EXPECT_TRUE(fs::exists(LaunchJobPaths::ServiceDaemonPath()));
    EXPECT_TRUE(fs::exists(LaunchJobPaths::GUIAgentPath()));
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(),
                                      "!! ApplicationBundle::desktopLaunchdPropertyList: desktopPath not found"),
              1);
    EXPECT_FALSE(Bundle().desktopLaunchdPropertyList(false, false));
}

TEST_F(ApplicationBundleTest, AFailedWriteIsReported)
{
    Install();
    fs::create_directories(LaunchJobPaths::ServiceDaemonPath().parent_path());
    std::ofstream(LaunchJobPaths::ServiceDaemonPath()) << "previous";
    // The unit folder's wants folder is a file: the link cannot be made.
    std::ofstream(LaunchJobPaths::ServiceDaemonPath().parent_path() / "multi-user.target.wants") << "";
    EXPECT_FALSE(Bundle().writeLaunchDaemonPropertyLists(false, false));
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "ApplicationBundle::writeLaunchDaemonPropertyLists: writing"), 1);

    rdtest::ScratchFolder readOnly;
    setenv("RONDELMARK_ROOT", readOnly.Path().c_str(), 1);
    fs::create_directories(LaunchJobPaths::GUIAgentPath().parent_path());
    std::ofstream(LaunchJobPaths::GUIAgentPath()) << "previous";
    fs::permissions(LaunchJobPaths::GUIAgentPath().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() != 0) {
        EXPECT_FALSE(Bundle().writeLaunchDaemonPropertyLists(false, false));
        EXPECT_EQ(rdtest::LogFolder::ReadFile(LaunchJobPaths::GUIAgentPath()), "previous");
    }
    fs::permissions(LaunchJobPaths::GUIAgentPath().parent_path(), fs::perms::owner_all);
}

TEST(SystemdUnit, ArgumentsAreReadBackAsGiven)
{
    using rdplatform::SystemdUnit;
    EXPECT_EQ(SystemdUnit::QuoteArgument("plain"), "\"plain\"");
    EXPECT_EQ(SystemdUnit::QuoteArgument("two words"), "\"two words\"");
    EXPECT_EQ(SystemdUnit::QuoteArgument("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(SystemdUnit::QuoteArgument("100% $HOME ${X}"), "\"100%% $$HOME $${X}\"");
    EXPECT_EQ(SystemdUnit::QuoteArgument("line\nbreak"), "\"line\\x0abreak\"");
    EXPECT_EQ(SystemdUnit::QuoteArgument(""), "\"\"");
    EXPECT_EQ(SystemdUnit::EscapeSpecifiers("/opt/50%/x"), "/opt/50%%/x");

    SystemdUnit unit;
    EXPECT_TRUE(unit.Add("Unit", "Description", "x"));
    EXPECT_FALSE(unit.Add("Service", "WorkingDirectory", "/a\nExecStartPre=/bin/evil")) << "no second key";
    EXPECT_TRUE(unit.Add("Unit", "After", "y"));
    EXPECT_EQ(unit.Text(), "[Unit]\nDescription=x\nAfter=y\n");
}
