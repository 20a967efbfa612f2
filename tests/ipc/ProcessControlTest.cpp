#include "ipc/ProcessControl.h"

#include "ipc/ProcessHandle.h"
#include "platform/PackageInstaller.h"
#include "platform/SystemdControl.h"
#include "support/Eventually.h"
#include "support/ForeignPeer.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingProgram.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>

using namespace rdhelper;
using rdplatform::SystemdControl;
namespace fs = std::filesystem;

namespace {

// systemctl replaced by the recorder for one test.
class ProcessControlTest : public testing::Test {
protected:
    explicit ProcessControlTest(bool gated = false) : m_tool(gated)
    {
        SystemdControl::SetProgramForTesting(m_tool.Program());
        rdplatform::PackageInstaller::SetProgramForTesting(m_tool.Program());
    }
    ~ProcessControlTest() override
    {
        SystemdControl::SetProgramForTesting("");
        rdplatform::PackageInstaller::SetProgramForTesting("");
    }

    bool HasEntry(const std::string& entry) const
    {
        const auto env = m_tool.Environment();
        return std::find(env.begin(), env.end(), entry) != env.end();
    }
    bool HasName(const std::string& name) const
    {
        const auto env = m_tool.Environment();
        return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    }

    rdtest::LogCapture m_log;
    rdtest::RecordingProgram m_tool;
};

class GatedProcessControlTest : public ProcessControlTest {
protected:
    GatedProcessControlTest() : ProcessControlTest(true) {}
};

} // namespace

TEST_F(ProcessControlTest, EachJobCommandIsOneArgumentVector)
{
    EXPECT_EQ(UnloadDesktopAgent(true), 0);
    EXPECT_TRUE(LoadLaunchAgents());
    UnloadGUIAgent();
    ASSERT_TRUE(rdtest::Eventually([&] { return m_tool.Calls().size() == 5; }));
    UnloadServiceDaemon();
    ASSERT_TRUE(rdtest::Eventually([&] { return m_tool.Calls().size() == 6; }));
    EXPECT_EQ(m_tool.Calls(), (std::vector<std::string>{
                                  "--user|stop|rondelmark-desktop.service|",
                                  "--user|daemon-reload|",
                                  "--user|start|rondelmark-desktop.service|",
                                  "--user|start|com.rondelmark.gui.service|",
                                  "--user|stop|com.rondelmark.gui.service|",
                                  "stop|--no-block|rondelmarkd.service|",
                              }));
}

TEST_F(ProcessControlTest, TheToolGetsAFixedEnvironment)
{
    setenv("RD_TEST_LEAK", "1", 1);
    setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    UnloadDesktopAgent(true);
    EXPECT_TRUE(HasEntry("PATH=/usr/sbin:/usr/bin:/sbin:/bin"));
    EXPECT_TRUE(HasEntry("LC_ALL=C"));
    EXPECT_TRUE(HasEntry("XDG_RUNTIME_DIR=/run/user/4242")) << "the user manager is found through it";
    EXPECT_FALSE(HasName("RD_TEST_LEAK"));
    EXPECT_FALSE(HasName("HOME"));
    EXPECT_FALSE(HasName("LD_PRELOAD"));
    unsetenv("RD_TEST_LEAK");
    unsetenv("XDG_RUNTIME_DIR");
    UnloadDesktopAgent(true);
    EXPECT_TRUE(HasEntry("XDG_RUNTIME_DIR=/run/user/" + std::to_string(getuid())));
}

TEST_F(ProcessControlTest, ExitStatusIsReturnedAndLogged)
{
    m_tool.SetStatus(5);
    EXPECT_EQ(UnloadDesktopAgent(true), 5);
    EXPECT_FALSE(LoadLaunchAgents()) << "a failing tool is not reported as success";
    UnloadGUIAgent();
    ASSERT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(m_log.Lines(), "rdhelper::UnloadGUIAgent(): systemctl --user stop "
                                                      "com.rondelmark.gui.service ended with status 5") == 1;
    }));
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "!! rdhelper::UnloadDesktopAgent(): systemctl --user stop "
                                                     "rondelmark-desktop.service ended with status 5"),
              1);

    SystemdControl::SetProgramForTesting("/nonexistent/systemctl");
    EXPECT_EQ(UnloadDesktopAgent(true), SystemdControl::kNotStarted);
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "could not be started"), 1);
}

TEST_F(GatedProcessControlTest, OnlyTheWaitedUnloadWaits)
{
    EXPECT_EQ(UnloadDesktopAgent(false), 0);
    EXPECT_TRUE(m_tool.Calls().empty()) << "returned before the tool ran";
    m_tool.OpenGate();
    EXPECT_TRUE(rdtest::Eventually([&] { return m_tool.Calls().size() == 1; }));
}

TEST(SystemdControl, FindsTheToolOnlyAtItsAbsolutePaths)
{
    SystemdControl::SetProgramForTesting("");
    const std::string program = SystemdControl::Program();
    EXPECT_TRUE(program.empty() || program == "/usr/bin/systemctl" || program == "/bin/systemctl") << program;
}

TEST(ProcessHandle, LaunchCutsTheArgumentStringAtEverySpace)
{
    using Args = std::vector<std::wstring>;
    EXPECT_EQ(ProcessHandle::SplitArguments(L"a  b"), (Args{L"a", L"", L"b"}));
    EXPECT_EQ(ProcessHandle::SplitArguments(L""), (Args{L""}));
    EXPECT_EQ(ProcessHandle::SplitArguments(L"-x 1"), (Args{L"-x", L"1"}));

    ProcessHandle process;
    const int32_t pid = process.Launch(L"/bin/true", L"a b");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(process.GetProcessId(), pid);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(process.Launch(L"true", L""), -1);

    EXPECT_EQ(ProcessHandle::Create(0, false, 77)->GetProcessId(), 77);
}

// The root-only actions: an administrator's request, as the kernel names the caller, into the
// allowed folder only.
TEST_F(ProcessControlTest, RootFilesOnlyInTheAllowedFolderForAnAdministrator)
{
    if (geteuid() != 0) {
        EXPECT_FALSE(WriteFileOwnedByRoot(L"x", (RootFileFolder() / "f").wstring(), 0)) << "not root: nothing";
        EXPECT_FALSE(fs::exists(RootFileFolder() / "f"));
        GTEST_SKIP() << "writing root's files needs root";
    }
    fs::create_directories(RootFileFolder());
    const fs::path folder = RootFileFolder();
    const uint32_t nobody = rdtest::ForeignPeer::kNobody;
    rdtest::ScratchFolder outside;
    fs::create_symlink(outside.Path(), folder / "link");
    struct Case {
        std::wstring path;
        uint32_t caller;
        bool written;
    };
    const Case cases[] = {
        {(folder / "settings.plist").wstring(), 0, true},
        {(folder / "other.plist").wstring(), nobody, false},                 // no administrator
        {(folder / ".." / "escape").wstring(), 0, false},                    // a ".." step
        {(folder / "link" / "escape").wstring(), 0, false},                  // a folder that leads outside
        {(outside.Path() / "escape").wstring(), 0, false},                   // another folder
        {(folder / ".hidden").wstring(), 0, false},
        {L"relative", 0, false},
        {L"", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WriteFileOwnedByRoot(L"caf\u00e9", c.path, c.caller), c.written) << fs::path(c.path);
    EXPECT_TRUE(fs::is_empty(outside.Path()));
    EXPECT_EQ(rdtest::LogFolder::ReadFile(folder / "settings.plist"), "caf\xc3\xa9");
    struct stat info;
    ASSERT_EQ(stat((folder / "settings.plist").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(WriteFileOwnedByRoot(L"", (folder / "empty").wstring(), 0));
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "who is no administrator"), 1);
}

TEST_F(ProcessControlTest, OnlyPackagesThatOnlyRootControlsAreInstalled)
{
    rdtest::ScratchFolder folder;
    const fs::path package = folder.Path() / "update; rm -rf 'x' .deb";
    std::ofstream(package) << "package";
    fs::permissions(package, fs::perms::owner_read | fs::perms::owner_write);
    if (geteuid() != 0) {
        EXPECT_FALSE(RunInstallerPackage(package.wstring(), 0)) << "not root: nothing starts";
        EXPECT_TRUE(m_tool.Calls().empty());
        GTEST_SKIP() << "installing needs root";
    }
    const fs::path writable = folder.Path() / "open.deb";
    std::ofstream(writable) << "package";
    fs::permissions(writable, fs::perms::all);
    const fs::path notPackage = folder.Path() / "script.sh";
    std::ofstream(notPackage) << "package";
    fs::create_symlink(package, folder.Path() / "link.deb");

    EXPECT_FALSE(RunInstallerPackage(package.wstring(), rdtest::ForeignPeer::kNobody));
    EXPECT_FALSE(RunInstallerPackage(writable.wstring(), 0));
    EXPECT_FALSE(RunInstallerPackage(notPackage.wstring(), 0));
    EXPECT_FALSE(RunInstallerPackage((folder.Path() / "link.deb").wstring(), 0));
    EXPECT_FALSE(RunInstallerPackage((folder.Path() / "x" / ".." / "open.deb").wstring(), 0));
    EXPECT_FALSE(RunInstallerPackage(L"", 0));
    EXPECT_TRUE(m_tool.Calls().empty());

    ASSERT_TRUE(RunInstallerPackage(package.wstring(), 0));
    ASSERT_TRUE(rdtest::Eventually([&] { return m_tool.Calls().size() == 1; }));
    EXPECT_EQ(m_tool.Calls()[0], "--install|" + package.string() + "|") << "one argument, unchanged";
    EXPECT_TRUE(HasEntry("DEBIAN_FRONTEND=noninteractive"));
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(m_log.Lines(), "dpkg --install " + package.string() + " ended with status 0") == 1; }));
}

TEST_F(ProcessControlTest, RewritingTheJobsHasTheManagerReadThemAgain)
{
    EXPECT_TRUE(WriteLaunchPropertyLists(true, false));
    EXPECT_EQ(m_tool.Calls(), (std::vector<std::string>{"daemon-reload|"}));
    m_tool.SetStatus(1);
    EXPECT_FALSE(WriteLaunchPropertyLists(true, false)) << "a failed reload is a failure";
}
