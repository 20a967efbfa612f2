// Every way the built program quits ends it in order, with exit code 0 and each of the back end's
// two stages once: SIGTERM to a stand-alone program, the window's quit action (Ctrl+Q, typed with
// xdotool) of a stand-alone program, and the quit action of an agent, which tells the service
// rondelmarkd with command 110 and its user's ID and stops its units; the test then plays the
// service manager, which ends the agent and the service with SIGTERM.
#include "app/AgentMachine.h"
#include "app/MainWindowAtDisplay.h"
#include "ipc/LaunchJobPaths.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ServiceProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(RD_PROGRAM_PATH) && defined(RD_SERVICE_PATH)

namespace quitpathstest {
namespace {

namespace fs = std::filesystem;
using rdtest::ProgramProcess;

int CountInLog(const ProgramProcess& process, const std::string& text)
{
    const auto lines = process.LogLines();
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The quit's own line: "shutdown" at the end of a line, once per orderly quit.
int ShutdownLines(const ProgramProcess& process)
{
    const auto lines = process.LogLines();
    return int(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        const std::string end = " shutdown";
        return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
    }));
}

// Ended with 0, nothing from the sanitizers, and the end's steps each once and in order.
void ExpectEndedInOrder(const ProgramProcess& program, int exitCode)
{
    EXPECT_EQ(exitCode, 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
    const std::vector<std::string> steps = {"applicationWillTerminate", "ShutDownOnce", "TerminateOnce",
                                            "rondelmark: shutting down"};
    std::size_t from = 0;
    for (const std::string& step : steps) {
        EXPECT_EQ(CountInLog(program, step), 1) << step;
        const auto at = program.FindInLog(step, from);
        ASSERT_TRUE(at) << step << " after line " << from;
        from = *at + 1;
    }
}

// The window titled "Rondelmark" on the display gets the focus and Ctrl+Q, as a person presses it.
void PressQuit(const std::string& display)
{
    const std::string title = std::string("^") + rdtest::MainWindowAtDisplay::kTitle + "$";
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "%1"},
                                   display),
              0);
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "ctrl+q"}, display), 0);
}

std::vector<std::string> Lines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class QuitPathsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_display.Available())
            GTEST_SKIP() << m_display.Problem();
    }

    std::unique_ptr<ProgramProcess> StartStandAlone(const fs::path& home)
    {
        ProgramProcess::Options options;
        options.display = m_display.Name();
        options.environment = {"QT_QPA_PLATFORM=xcb"};
        return std::make_unique<ProgramProcess>(RD_PROGRAM_PATH, home, std::vector<std::string>{"-IPC_Port_Service", "0"},
                                                options);
    }

    rdtest::XvfbServer m_display;
};

TEST_F(QuitPathsEndToEndTest, SIGTERMEndsAStandAloneProgramInOrder)
{
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const auto program = StartStandAlone(home.Path());
    ASSERT_TRUE(program->WaitForLog("AppDelegate: finished launching")) << program->Output();
    ExpectEndedInOrder(*program, program->Stop());
    EXPECT_EQ(CountInLog(*program, "Rondelmark received SIGTERM"), 1) << program->Output();
    EXPECT_EQ(ShutdownLines(*program), 0) << "a signal is no user's quit";
}

TEST_F(QuitPathsEndToEndTest, TheQuitActionEndsAStandAloneProgramInOrder)
{
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const auto program = StartStandAlone(home.Path());
    ASSERT_TRUE(program->WaitForLog("AppDelegate: finished launching")) << program->Output();
    ASSERT_TRUE(rdtest::MainWindowAtDisplay::Shown(m_display.Name())) << program->Output();
    PressQuit(m_display.Name());
    ExpectEndedInOrder(*program, program->WaitForExit());
    EXPECT_EQ(ShutdownLines(*program), 1);
    EXPECT_EQ(CountInLog(*program, "applicationShouldTerminate"), 1);
    EXPECT_EQ(CountInLog(*program, "Rondelmark received"), 0);
}

// The agent's quit reaches the service as 110 with the agent's user ID; the service tells the GUIs
// (the agent takes its own notice as its own) and stops its unit, the agent stops the desktop unit
// and its own. What systemd would then do, the test does: SIGTERM to each.
TEST_F(QuitPathsEndToEndTest, AnAgentsQuitStopsTheServiceAndEndsInOrder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the service stops only for root or an administrator (CI runs as root)";
    rdtest::ScratchFolder serviceHome(ProgramProcess::HomeParent());
    const fs::path serviceCalls = serviceHome.Path() / "service-systemctl-calls";
    rdtest::InstallRecordingSystemctl(serviceHome.Path() / "root", serviceCalls);
    rdtest::ServiceProcess service(RD_SERVICE_PATH, serviceHome.Path());
    const uint16_t port = service.Port();
    ASSERT_NE(port, 0) << service.Process().Output();
    rdtest::AgentMachine machine(port, m_display.Name());
    const auto agent = machine.StartAgent(true);
    const std::string uid = std::to_string(agent->Uid());
    ASSERT_TRUE(rdtest::WaitForServiceLog(service.Process(), *agent, "of type 2 in OS session " + uid))
        << service.Process().Output() << agent->Output();
    ASSERT_TRUE(agent->WaitForLog("AppDelegate: finished launching")) << agent->Output();
    ASSERT_TRUE(rdtest::MainWindowAtDisplay::Shown(m_display.Name())) << agent->Output();

    PressQuit(m_display.Name());
    ASSERT_TRUE(service.Process().WaitForLog("the service is asked to stop (" + uid + ")"))
        << service.Process().Output();
    const std::string serviceStop = std::string("stop|--no-block|") + rdhelper::LaunchJobPaths::kServiceUnit + "|";
    EXPECT_TRUE(rdtest::Eventually([&] { return Lines(serviceCalls) == std::vector<std::string>{serviceStop}; },
                                   ProgramProcess::kWaitLimit))
        << testing::PrintToString(Lines(serviceCalls));
    const std::vector<std::string> agentStops = {
        std::string("--user|stop|") + rdhelper::LaunchJobPaths::kDesktopUnit + "|",
        std::string("--user|stop|") + rdhelper::LaunchJobPaths::kGUIUnit + "|"};
    EXPECT_TRUE(rdtest::Eventually([&] { return machine.SystemctlCalls() == agentStops; }, ProgramProcess::kWaitLimit))
        << testing::PrintToString(machine.SystemctlCalls());
    EXPECT_TRUE(agent->Running()) << "the agent waits for the service manager to end it";
    EXPECT_EQ(ShutdownLines(*agent), 1);

    ExpectEndedInOrder(*agent, agent->Stop());
    EXPECT_EQ(CountInLog(*agent, "Rondelmark received SIGTERM"), 1) << agent->Output();
    EXPECT_EQ(CountInLog(*agent, "the service stops; unloading the agents"), 0) << "its own notice changes nothing";
    EXPECT_EQ(machine.SystemctlCalls(), agentStops) << "nothing stopped twice";
    EXPECT_EQ(service.Process().Stop(), 0) << service.Process().Output();
    EXPECT_EQ(service.Process().SanitizerReport(), "");
}

} // namespace
} // namespace quitpathstest

#endif
