// The built program started as a process in an empty home: what it leaves behind.
#include "app/ProgramRun.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace rondelmarkprogramtest {
namespace {

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<fs::path> PreferenceFiles(const fs::path& home)
{
    std::vector<fs::path> plists;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "config" / "rondelmark", ec))
        if (entry.path().extension() == ".plist")
            plists.push_back(entry.path());
    return plists;
}

} // namespace

// Stand-alone, the program stays online until a signal; the default master name does not
// resolve here, which does not keep it from going online.
TEST(RondelmarkProgramTest, FirstRunWritesItsLogHeaderAndNoDefaults)
{
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-Module", "Host"});
    ASSERT_TRUE(program.WaitForLog("Rondelmark is going online!")) << program.Output();
    ASSERT_EQ(program.Stop(), 0) << program.Output();

    EXPECT_NE(program.Output().find(program.LogFile().string()), std::string::npos) << program.Output();
    const auto lines = program.LogLines();
    EXPECT_TRUE(HasLine(lines, "Version:            10.0.43320 OV")) << "the quick-support edition, whatever -Module says";
    EXPECT_TRUE(HasLine(lines, "Loglevel:           Info (100)")) << "the level of the settings";

    // Every value the start-up sets equals its default, and defaults are never written. The one
    // key written is the session password's verifier for the desktop process, emptied at the end.
    const auto files = PreferenceFiles(home.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "com.rondelmark.Rondelmark10.plist");
    std::ifstream in(files[0]);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(Count(text, "<key>"), 1u) << text;
    EXPECT_NE(text.find("<key>SessionPasswordData</key>\n\t<data>\n\t</data>"), std::string::npos) << text;
}

// With no service where its settings say, the agent gives up after its attempts (there is no root
// helper either) and ends; it writes no settings of its own on the way.
TEST(RondelmarkProgramTest, AgentLogsItsStartAndLeavesTheSettingsAlone)
{
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    const fs::path machine = rdtest::ServiceProcess::MachineSettingsFile(home.Path(), false);
    rdtest::ServiceProcess::WriteMachineSettings(machine,
                                                 {{"IPC_Port_Service", rdtest::ServiceProcess::FreeLoopbackPort()}});
    rdtest::InstallRecordingSystemctl(home.Path() / "root", home.Path() / "systemctl-calls");
    const std::string written = rdtest::FileText(machine);
    rdtest::ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-RunAsAgent", "YES"});
    ASSERT_EQ(program.WaitForExit(), 1) << program.Output();
    const auto lines = program.LogLines();
    EXPECT_TRUE(HasLine(lines, "Version:            10.0.43320 OV"));
    EXPECT_TRUE(program.FindInLog("Rondelmark started as agent"));
    EXPECT_EQ(PreferenceFiles(home.Path()), std::vector<fs::path>{machine});
    EXPECT_EQ(rdtest::FileText(machine), written);
    EXPECT_EQ(program.SanitizerReport(), "");
}

// Stand-alone, the interface links to the network side in this process (the link is then
// initialised), the launch finishes, and SIGTERM ends it in order with status 0.
TEST(RondelmarkProgramTest, StandAloneTheInterfaceLinksInProcessAndEndsInOrder)
{
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-IPC_Port_Service", "0"});
    ASSERT_TRUE(program.WaitForLog("AppDelegate: finished launching")) << program.Output();
    const auto linked = program.FindInLog("rondelmark: the interface is linked to the network side");
    ASSERT_TRUE(linked) << program.Output();
    EXPECT_LT(*linked, *program.FindInLog("AppDelegate: finished launching"));
    EXPECT_FALSE(program.FindInLog("IPC connection failed")) << program.Output();

    ASSERT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
    const auto shutting = program.FindInLog("rondelmark: shutting down");
    ASSERT_TRUE(shutting) << program.Output();
    const auto offline = program.FindInLog("Rondelmark is going offline!", *linked);
    EXPECT_TRUE(offline && *offline < *shutting) << "offline before the end";
}

} // namespace rondelmarkprogramtest
