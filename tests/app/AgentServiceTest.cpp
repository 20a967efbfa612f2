// The service rondelmarkd and the agent of a user session, rondelmark -RunAsAgent YES, as real
// processes, each in a machine of its own (home, XDG folders and RONDELMARK_ROOT): the agent, on
// an Xvfb, links to the service over loopback with the full handshake and the service's session
// table then holds the agent's session; a process of another user that claims that session is
// refused on the kernel's word; and with no service to reach, the agent asks the root helper once
// to start the service. As root (in CI) the service and the agent run as root, as their units run
// them, and the other user is nobody.
#include "app/AgentMachine.h"
#include "ipc/LaunchJobPaths.h"
#include "support/Eventually.h"
#include "support/InProcessHelperServer.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ServiceProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(RD_SERVICE_PATH) && defined(RD_IPC_PEER_PATH)

namespace agentservicetest {
namespace {

namespace fs = std::filesystem;
using rdtest::ProgramProcess;
using rdtest::AgentMachine;
using rdtest::ServiceProcess;
using rdtest::WaitForServiceLog;

std::size_t CountInLog(const ProgramProcess& process, const std::string& text)
{
    const auto lines = process.LogLines();
    return std::size_t(std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// A line of the service's dump of its session table, for the agent's session with its GUI.
std::string DumpLineOf(uid_t session)
{
    return "SessionID=" + std::to_string(session) + " ";
}

class AgentServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_display.Available())
            GTEST_SKIP() << m_display.Problem();
    }

    rdtest::XvfbServer m_display;
    rdtest::ScratchFolder m_serviceHome{ProgramProcess::HomeParent()};
};

TEST_F(AgentServiceTest, TheAgentLinksToTheServiceAndTheTableHoldsItsSession)
{
    ServiceProcess service(RD_SERVICE_PATH, m_serviceHome.Path());
    const uint16_t port = service.Port();
    ASSERT_NE(port, 0) << service.Process().Output();
    AgentMachine machine(port, m_display.Name());
    const auto agent = machine.StartAgent();
    const uid_t user = agent->Uid();

    ASSERT_TRUE(WaitForServiceLog(service.Process(), *agent, "of type 2 in OS session " + std::to_string(user)))
        << service.Process().Output() << agent->Output();
    ASSERT_TRUE(WaitForServiceLog(service.Process(), *agent, DumpLineOf(user))) << service.Process().Output();
    const auto dump = service.Process().FindInLog(DumpLineOf(user));
    EXPECT_NE(service.Process().LogLines()[*dump].find(" GUIRunning=1"), std::string::npos)
        << service.Process().LogLines()[*dump];
    EXPECT_EQ(CountInLog(*agent, "IPC connection failed."), 0u) << agent->Output();

    // Each ends in order on SIGTERM, the agent first, as a session's end does.
    EXPECT_EQ(agent->Stop(), 0) << agent->Output();
    EXPECT_EQ(agent->SanitizerReport(), "");
    EXPECT_TRUE(service.Process().WaitForLog("of type 2 in OS session " + std::to_string(user) + " gone"))
        << service.Process().Output();
    EXPECT_EQ(service.Process().Stop(), 0) << service.Process().Output();
    EXPECT_EQ(service.Process().Output(), "");
    EXPECT_TRUE(machine.SystemctlCalls().empty()) << "the agent neither stopped nor started units";
}

// The claim of the agent's session (root's: 0) by a process that the kernel knows as nobody's.
TEST_F(AgentServiceTest, AnotherUsersProcessCannotClaimTheAgentsSession)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process of another user needs root to be made (CI runs as root)";
    ServiceProcess service(RD_SERVICE_PATH, m_serviceHome.Path());
    const uint16_t port = service.Port();
    ASSERT_NE(port, 0) << service.Process().Output();
    AgentMachine machine(port, m_display.Name());
    const auto agent = machine.StartAgent();
    ASSERT_TRUE(WaitForServiceLog(service.Process(), *agent, DumpLineOf(0)))
        << service.Process().Output() << agent->Output();

    ProgramProcess::Options options;
    options.outputName = "claimer-output";
    options.keepRoot = true; // it drops to nobody itself before it connects
    ProgramProcess claimer(RD_IPC_PEER_PATH, m_serviceHome.Path(),
                           {"--port", std::to_string(port), "--uid", "65534", "--claim-uid", "0", "--type", "2"},
                           options);
    EXPECT_EQ(claimer.WaitForExit(), 3) << "the link did not initialise\n" << claimer.Output();
    EXPECT_TRUE(service.Process().FindInLog("disagree with the connection's user 65534")) << service.Process().Output();
    EXPECT_FALSE(service.Process().FindInLog("in OS session 65534")) << "never entered";
    EXPECT_FALSE(service.Process().FindInLog(DumpLineOf(65534)));

    // The agent's link is untouched.
    EXPECT_FALSE(agent->FindInLog("IPC connection failed.")) << agent->Output();
    EXPECT_EQ(agent->Stop(), 0) << agent->Output();
    EXPECT_EQ(service.Process().Stop(), 0) << service.Process().Output();
}

// No service listens: after its attempts the agent asks the root helper, once, to start the
// service's unit; when the service still does not come, it stops its own unit and ends.
TEST_F(AgentServiceTest, WithNoServiceTheAgentAsksTheHelperOnceToStartIt)
{
    AgentMachine machine(ServiceProcess::FreeLoopbackPort(), m_display.Name());
    rdtest::InProcessHelperServer helper(machine.HelperSocket(), machine.InstalledPrefix());
    ASSERT_TRUE(helper.Listening());
    const auto agent = machine.StartAgent();

    EXPECT_EQ(agent->WaitForExit(), 1) << agent->Output();
    EXPECT_EQ(CountInLog(*agent, "IPC connection failed. Starting Helper..."), 1u) << agent->Output();
    EXPECT_EQ(helper.Calls(),
              (std::vector<std::string>{std::string("start|") + rdhelper::LaunchJobPaths::kServiceUnit + "|"}));
    EXPECT_EQ(CountInLog(*agent, "IPC connection failed. Unloading GUI in session " + std::to_string(agent->Uid())), 1u)
        << agent->Output();
    const auto units = machine.SystemctlCalls();
    EXPECT_EQ(std::count(units.begin(), units.end(),
                         std::string("--user|stop|") + rdhelper::LaunchJobPaths::kGUIUnit + "|"),
              1)
        << testing::PrintToString(units);
    EXPECT_EQ(agent->SanitizerReport(), "");
}

} // namespace
} // namespace agentservicetest

#endif
