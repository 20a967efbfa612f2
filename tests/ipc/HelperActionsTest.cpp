#include "ipc/HelperActions.h"
#include "ipc/SystemHelperActions.h"

#include "ipc/AuthorizationPluginHelper.h"
#include "platform/AuthorizationDatabase.h"
#include "platform/PackageInstaller.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/SystemdControl.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingProgram.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace rdhelper;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Records the actions in the order they ran; the named one fails.
class RecordingActions : public IHelperActions {
public:
    Strings ran;
    std::string failing;

    bool WaitForServiceTermination() override { return Record("Wait"); }
    bool DeleteOverrides() override { return Record("DeleteOverrides"); }
    bool WriteUnits(bool disabled, bool host) override
    {
        return Record(std::string("WriteUnits ") + (disabled ? "disabled" : "enabled") + (host ? " host" : ""));
    }
    bool AddAuthPluginMechanism() override { return Record("AddAuthPluginMechanism"); }
    bool RemoveAuthPluginMechanism() override { return Record("RemoveAuthPluginMechanism"); }
    bool LoadDaemon(bool host) override { return Record(host ? "LoadDaemon host" : "LoadDaemon"); }
    bool Uninstall() override { return Record("Uninstall"); }
    bool DeletePreferences() override { return Record("DeletePreferences"); }
    bool DeleteAuthPlugin() override { return Record("DeleteAuthPlugin"); }
    bool StartApp(bool host) override { return Record(host ? "StartApp host" : "StartApp"); }

private:
    bool Record(const std::string& name)
    {
        ran.push_back(name);
        return name.rfind(failing, 0) != 0 || failing.empty();
    }
};

HelperArguments All()
{
    HelperArguments a;
    a.flags = {true, true, true, true, true, true, true, true, false, false, true, true};
    return a;
}

// Each command line as one string; answers the queued statuses, then 0.
struct RecordingRunner {
    Strings commands;
    std::vector<int> statuses;

    SystemHelperActions::CommandRunner Runner()
    {
        return [this](SystemHelperActions::Tool tool, const Strings& arguments) {
            std::string line = tool == SystemHelperActions::Tool::Dpkg ? "dpkg" : "systemctl";
            for (const std::string& a : arguments)
                line += " " + a;
            commands.push_back(line);
            if (statuses.empty())
                return 0;
            const int status = statuses.front();
            statuses.erase(statuses.begin());
            return status;
        };
    }
};

} // namespace

TEST(RunHelperActions, RunsTheSwitchedOnActionsInOrder)
{
    RecordingActions actions;
    EXPECT_TRUE(RunHelperActions(All(), actions));
    EXPECT_EQ(actions.ran, (Strings{"Wait", "DeleteOverrides", "WriteUnits disabled", "RemoveAuthPluginMechanism",
                                    "LoadDaemon", "Uninstall", "DeletePreferences", "DeleteAuthPlugin", "StartApp"}));

    HelperArguments alwaysOnline;
    alwaysOnline.flags.deleteOverrides = alwaysOnline.flags.updateLaunchPropertyLists = true;
    alwaysOnline.flags.loadDaemon = alwaysOnline.flags.addAuthPluginMechanism = alwaysOnline.flags.host = true;
    alwaysOnline.flags.launchPropertyListValue = true;
    RecordingActions second;
    EXPECT_TRUE(RunHelperActions(alwaysOnline, second));
    EXPECT_EQ(second.ran, (Strings{"DeleteOverrides", "WriteUnits disabled host", "AddAuthPluginMechanism", "LoadDaemon host"}));

    RecordingActions none;
    EXPECT_TRUE(RunHelperActions({}, none));
    EXPECT_TRUE(none.ran.empty());
}

TEST(RunHelperActions, StopsAtTheFirstFailure)
{
    rdtest::LogCapture log;
    RecordingActions actions;
    actions.failing = "LoadDaemon";
    EXPECT_FALSE(RunHelperActions(All(), actions));
    EXPECT_EQ(actions.ran.back(), "LoadDaemon");
    EXPECT_EQ(actions.ran.size(), 5u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RunHelperActions(): LoadDaemon failed"), 1);
}

TEST(RunHelperActions, AddingAndRemovingTheMechanismAtOnceDoesNothing)
{
    HelperArguments both = All();
    both.flags.addAuthPluginMechanism = true;
    RecordingActions actions;
    EXPECT_FALSE(RunHelperActions(both, actions));
    EXPECT_TRUE(actions.ran.empty());
}

TEST(SystemHelperActions, FixedCommands)
{
    RecordingRunner runner;
    SystemHelperActions actions(runner.Runner(), {});
    const struct {
        std::function<bool()> run;
        Strings commands;
    } cases[] = {
        {[&] { return actions.DeleteOverrides(); }, {"systemctl revert rondelmarkd.service"}},
        {[&] { return actions.LoadDaemon(true); }, {"systemctl start rondelmarkd.service"}},
        {[&] { return actions.Uninstall(); },
         {"systemctl disable --now rondelmarkd.service", "dpkg --remove rondelmark"}},
        {[&] { return actions.WaitForServiceTermination(); }, {"systemctl is-active --quiet rondelmarkd.service"}},
    };
    for (const auto& c : cases) {
        runner.commands.clear();
        runner.statuses = {0, 0};
        if (c.commands[0].find("is-active") != std::string::npos)
            runner.statuses = {3}; // inactive at once
        EXPECT_TRUE(c.run()) << c.commands[0];
        EXPECT_EQ(runner.commands, c.commands);
    }
}

TEST(SystemHelperActions, AFailedCommandIsAFailure)
{
    rdtest::LogCapture log;
    RecordingRunner runner;
    SystemHelperActions actions(runner.Runner(), {});
    runner.statuses = {1};
    EXPECT_FALSE(actions.DeleteOverrides());
    runner.statuses = {-1};
    EXPECT_FALSE(actions.LoadDaemon(false));
    runner.commands.clear();
    runner.statuses = {0, 5};
    EXPECT_FALSE(actions.Uninstall());
    EXPECT_EQ(runner.commands.size(), 2u);
    runner.commands.clear();
    runner.statuses = {4};
    EXPECT_FALSE(actions.Uninstall()) << "dpkg is not run when the service did not stop";
    EXPECT_EQ(runner.commands.size(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "\"systemctl revert rondelmarkd.service\" ended with 1"), 1);
}

TEST(SystemHelperActions, ActionsWithoutTheirHookFail)
{
    rdtest::LogCapture log;
    RecordingRunner runner;
    SystemHelperActions actions(runner.Runner(), {});
    EXPECT_FALSE(actions.WriteUnits(true, false));
    EXPECT_FALSE(actions.AddAuthPluginMechanism());
    EXPECT_FALSE(actions.RemoveAuthPluginMechanism());
    EXPECT_FALSE(actions.DeleteAuthPlugin());
    EXPECT_FALSE(actions.StartApp(false));
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not available in this helper"), 5);

    SystemHelperActions::Hooks hooks;
    hooks.writeUnits = [](bool, bool) { return false; };
    hooks.startApp = [](bool host) { return host; };
    SystemHelperActions hooked(runner.Runner(), hooks);
    EXPECT_FALSE(hooked.WriteUnits(true, false));
    EXPECT_TRUE(hooked.StartApp(true));
    EXPECT_FALSE(hooked.StartApp(false));
}

TEST(SystemHelperActions, WaitAsksUntilTheServiceHasEndedOrTheLimit)
{
    RecordingRunner runner;
    std::chrono::milliseconds paused{0};
    SystemHelperActions::Hooks hooks;
    hooks.pause = [&](std::chrono::milliseconds pause) { paused += pause; };
    SystemHelperActions actions(runner.Runner(), hooks);

    runner.statuses = {0, 0, 3};
    EXPECT_TRUE(actions.WaitForServiceTermination());
    EXPECT_EQ(runner.commands.size(), 3u);
    EXPECT_EQ(paused, 2 * SystemHelperActions::kServiceEndPoll);

    runner.commands.clear();
    paused = {};
    rdtest::LogCapture log;
    EXPECT_FALSE(actions.WaitForServiceTermination()) << "still active at the limit";
    EXPECT_EQ(paused, SystemHelperActions::kServiceEndLimit);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the service is still running"), 1);

    runner.statuses = {-1};
    EXPECT_FALSE(actions.WaitForServiceTermination()) << "systemctl did not run";
    runner.statuses = {128 + SIGKILL};
    EXPECT_FALSE(actions.WaitForServiceTermination()) << "systemctl was killed";
}

TEST(SystemHelperActions, DeletePreferencesRemovesOnlyTheMachineDomains)
{
    rdtest::ScratchFolder scratch;
    rdtest::ScopedConfigFolders folders;
    const fs::path machine = rdplatform::Paths::MachineConfigFolder();
    RecordingRunner runner;
    SystemHelperActions actions(runner.Runner(), {});
    EXPECT_TRUE(actions.DeletePreferences()) << "no folder, nothing to delete";

    fs::create_directories(machine);
    const fs::path outside = scratch.Path() / "com.rondelmark.Target.plist";
    std::ofstream(outside) << "kept";
    for (const char* name : {"com.rondelmark.Rondelmark.plist", "com.rondelmark.Rondelmark.Helper.plist", "other.plist",
                             "com.rondelmark.notes.txt"})
        std::ofstream(machine / name) << "x";
    fs::create_symlink(outside, machine / "com.rondelmark.Link.plist");
    fs::create_directory(machine / "com.rondelmark.Folder.plist");

    EXPECT_TRUE(actions.DeletePreferences());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(machine))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"other.plist", "com.rondelmark.notes.txt", "com.rondelmark.Folder.plist"}));
    EXPECT_TRUE(fs::exists(outside)) << "a link is removed, not what it points at";
}

namespace {

using rdplatform::PreferenceArray;
using rdplatform::PreferenceValue;
using Plugin = AuthorizationPluginHelper;

// The root helper's own actions, with systemctl and dpkg replaced by the recorder and the
// machine's folders in a scratch folder: the plug-in installed, the login right as it comes.
class RootHooksTest : public testing::Test {
protected:
    RootHooksTest()
    {
        rdplatform::SystemdControl::SetProgramForTesting(m_tool.Program());
        rdplatform::PackageInstaller::SetProgramForTesting(m_tool.Program());
        rdplatform::SystemLog::SetSinkForTesting([this](int, const std::string& text) { m_systemLog.push_back(text); });
        fs::create_directories(Plugin::PluginPath().parent_path());
        std::ofstream(Plugin::PluginPath()) << "plug-in";
    }
    ~RootHooksTest() override
    {
        rdplatform::SystemdControl::SetProgramForTesting("");
        rdplatform::PackageInstaller::SetProgramForTesting("");
        rdplatform::SystemLog::SetSinkForTesting({});
    }

    // Carries out a request with only the given switches on, as the root helper does.
    bool Request(const std::function<void(HelperArgumentFlags&)>& set) const
    {
        HelperArguments arguments;
        set(arguments.flags);
        SystemHelperActions actions(&SystemHelperActions::RunTool, SystemHelperActions::RootHooks());
        return RunHelperActions(arguments, actions);
    }
    static void SetMechanisms(const Strings& mechanisms)
    {
        ASSERT_EQ(rdplatform::AuthorizationDatabase().RightSet(
                      Plugin::kRightName, {{"class", Plugin::kRequiredClass},
                                           {"mechanisms", PreferenceArray(mechanisms.begin(), mechanisms.end())}}),
                  0);
    }
    static Strings Mechanisms()
    {
        PreferenceArray mechanisms;
        EXPECT_EQ(Plugin::rightsWithRightsDictionary(nullptr, &mechanisms), 0);
        Strings texts;
        for (const PreferenceValue& value : mechanisms)
            texts.push_back(value.Get<std::string>() ? *value.Get<std::string>() : "?");
        return texts;
    }

    rdtest::RecordingProgram m_tool;
    rdtest::LogCapture m_log;
    std::vector<std::string> m_systemLog;
};

const auto kWriteUnits = [](HelperArgumentFlags& f) { f.updateLaunchPropertyLists = f.launchPropertyListValue = true; };
const auto kAdd = [](HelperArgumentFlags& f) { f.addAuthPluginMechanism = true; };
const auto kRemove = [](HelperArgumentFlags& f) { f.removeAuthPluginMechanism = true; };
const auto kDelete = [](HelperArgumentFlags& f) { f.deleteAuthPlugin = true; };
const auto kUninstall = [](HelperArgumentFlags& f) { f.uninstall = true; };

} // namespace

TEST_F(RootHooksTest, UnitsAreRewrittenThenReloaded)
{
    EXPECT_TRUE(Request(kWriteUnits));
    EXPECT_EQ(m_tool.Calls(), (Strings{"daemon-reload|"}));
    m_tool.SetStatus(1);
    EXPECT_FALSE(Request(kWriteUnits)) << "a failed reload";
}

TEST_F(RootHooksTest, CommandsGoThroughThePlatformRunners)
{
    EXPECT_TRUE(Request(kUninstall));
    EXPECT_EQ(m_tool.Calls(), (Strings{"disable|--now|rondelmarkd.service|", "--remove|rondelmark|"}));
    const Strings environment = m_tool.Environment();
    EXPECT_NE(std::find(environment.begin(), environment.end(), "DEBIAN_FRONTEND=noninteractive"), environment.end())
        << "dpkg gets the installer's environment";
    m_tool.SetStatus(1);
    EXPECT_FALSE(Request(kUninstall));
}

TEST_F(RootHooksTest, TheMechanismGoesInAndOutOfTheLoginRight)
{
    EXPECT_TRUE(Request(kAdd));
    EXPECT_EQ(Mechanisms(), (Strings{"RondelmarkAuthPlugin:start", "loginwindow:login"}));
    EXPECT_TRUE(Request(kAdd)) << "already there";
    EXPECT_EQ(Mechanisms(), (Strings{"RondelmarkAuthPlugin:start", "loginwindow:login"}));
    EXPECT_TRUE(Request(kRemove));
    EXPECT_EQ(Mechanisms(), (Strings{"loginwindow:login"}));
    EXPECT_TRUE(Request(kRemove)) << "already out";
    EXPECT_TRUE(m_systemLog.empty());
}

TEST_F(RootHooksTest, AMechanismThatDidNotChangeIsAFailure)
{
    fs::remove(Plugin::PluginPath());
    EXPECT_FALSE(Request(kAdd)) << "no plug-in to name";
    EXPECT_EQ(Mechanisms(), (Strings{"loginwindow:login"}));

    SetMechanisms({"RondelmarkAuthPlugin:start", "loginwindow:login"});
    // The database's lock cannot be taken where a folder stands in its place.
    const std::string lock = rdplatform::AuthorizationDatabase().FilePath().string() + ".lock";
    fs::remove(lock);
    fs::create_directory(lock);
    EXPECT_FALSE(Request(kRemove));
    EXPECT_EQ(Mechanisms(), (Strings{"RondelmarkAuthPlugin:start", "loginwindow:login"}));
    EXPECT_EQ(m_systemLog.size(), 2u);
}

TEST_F(RootHooksTest, ThePluginIsDeletedOnlyOnceTheRightNoLongerNamesIt)
{
    SetMechanisms({"RondelmarkAuthPlugin:start", "loginwindow:login"});
    EXPECT_FALSE(Request(kDelete));
    EXPECT_TRUE(fs::exists(Plugin::PluginPath()));
    EXPECT_EQ(rdtest::CountContaining(m_systemLog, "RondelmarkAuthPlugin stays"), 1);

    SetMechanisms({"loginwindow:login"});
    EXPECT_TRUE(Request(kDelete));
    EXPECT_FALSE(fs::exists(Plugin::PluginPath()));
    EXPECT_TRUE(Request(kDelete)) << "already gone";
}

TEST(SystemHelperActions, StartAppStartsTheInstalledApplicationInItsEdition)
{
    rdtest::LogCapture log;
    rdtest::ScratchFolder prefix;
    fs::create_directories(prefix.Path() / "bin");
    const fs::path program = prefix.Path() / "bin" / "rondelmark";
    const fs::path argv = prefix.Path() / "bin" / "argv";
    ASSERT_EQ(mkfifo(argv.c_str(), 0600), 0);
    std::ofstream(program) << "#!/bin/sh\nprintf '%s ' \"$@\" > \"${0%/*}/argv\"\n";
    fs::permissions(program, fs::perms::owner_all);
    // Reading the pipe waits for the program to write its arguments into it.
    ASSERT_TRUE(SystemHelperActions::StartInstalledApp(prefix.Path(), true));
    EXPECT_EQ(rdtest::LogFolder::ReadFile(argv), "-Module Host ");
    ASSERT_TRUE(SystemHelperActions::StartInstalledApp(prefix.Path(), false));
    EXPECT_EQ(rdtest::LogFolder::ReadFile(argv), " ");

    EXPECT_FALSE(SystemHelperActions::StartInstalledApp(prefix.Path() / "none", false));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SystemHelperActions::StartApp(): "), 1);
}
