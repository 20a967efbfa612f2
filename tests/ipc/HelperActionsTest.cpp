#include "ipc/HelperActions.h"
#include "ipc/SystemHelperActions.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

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
        return [this](const std::string& program, const Strings& arguments) {
            std::string line = program;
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
    SystemHelperActions::Hooks hooks;
    hooks.writeUnits = [](bool, bool) { return true; };
    SystemHelperActions actions(runner.Runner(), hooks);
    const struct {
        std::function<bool()> run;
        Strings commands;
    } cases[] = {
        {[&] { return actions.DeleteOverrides(); }, {"/usr/bin/systemctl revert rondelmarkd.service"}},
        {[&] { return actions.LoadDaemon(true); }, {"/usr/bin/systemctl start rondelmarkd.service"}},
        {[&] { return actions.WriteUnits(false, false); }, {"/usr/bin/systemctl daemon-reload"}},
        {[&] { return actions.Uninstall(); },
         {"/usr/bin/systemctl disable --now rondelmarkd.service", "/usr/bin/dpkg --remove rondelmark"}},
        {[&] { return actions.WaitForServiceTermination(); }, {"/usr/bin/systemctl is-active --quiet rondelmarkd.service"}},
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
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "\"/usr/bin/systemctl revert rondelmarkd.service\" ended with 1"), 1);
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
    EXPECT_TRUE(runner.commands.empty()) << "no reload after a failed write";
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
