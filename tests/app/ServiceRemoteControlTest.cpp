// Remote control between two machines whose network side is the service rondelmarkd and whose
// interface is each user's agent: A's service starts rondelmark-desktop in A's session, as A's user,
// on A's display P and with A's Xauthority, once B's window on S has started the session; the
// remote-control scenario's steps over that run; and quitting B's agent during the session, which
// stops its service. Every process ends in order.
#include "app/RemoteControlScenario.h"
#include "app/ServiceRemoteControlRun.h"
#include "app/SessionOfAnotherUser.h"
#include "ipc/LaunchJobPaths.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_SERVICE_PATH) && defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && \
    defined(RD_DESKTOP_PATH) && defined(RD_TEST_XCLIENT_PATH)

namespace serviceremotecontroltest {
namespace {

using rdtest::ProgramProcess;
using Run = rdtest::ServiceRemoteControlRun;
using Scenario = rdtest::RemoteControlScenario<Run>;

constexpr const char* kPassword = "service e2e 7";

// B's window starts the session; A's desktop process, which logged B in, has come up, and B has
// P's first frame. B's session, as its session manager names it, is `session`.
void StartTheSession(Run& run, std::optional<rdtest::StartedDesktop>& desktop, std::string& session)
{
    ASSERT_NO_FATAL_FAILURE(run.Start());
    ASSERT_NO_FATAL_FAILURE(rdtest::MainWindowAtDisplay::Type(run.S().Name(), run.PartnerOfB(), run.Password()));
    ASSERT_NO_FATAL_FAILURE(run.WaitForDesktop(desktop, 0));
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectLoggedInBySrp(*desktop));
    ASSERT_TRUE(run.B().WaitForLog("SessionManagerClient: session ")) << run.Logs();
    session = rdtest::TextAfter(run.B().LogLines(), "SessionManagerClient: session ").value_or("");
    ASSERT_NE(session.find(" started"), std::string::npos) << run.Logs();
    session = session.substr(0, session.find(' '));
    ASSERT_TRUE(run.B().WaitForLog("Decoded frame 1: ")) << run.Logs();
}

// The session has ended on both sides, and with it A's desktop process.
void ExpectEnded(Run& run, const rdtest::StartedDesktop& desktop, const std::string& session)
{
    EXPECT_TRUE(run.A().WaitForLog("SessionManagerServer: session ")) << run.Logs();
    EXPECT_TRUE(run.B().WaitForLog("SessionManagerClient: session " + session + " ended")) << run.Logs();
    EXPECT_TRUE(desktop.WaitForExit()) << run.Logs();
    rdtest::ExpectLastLine(desktop, "rondelmark-desktop: shutting down");
}

// On lo, with both displays: the run once B's window has started the session, for `then` to go on.
template <typename Then>
void AfterTheSessionStarted(rdtest::NetworkNamespace& ns, Then then)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    Run run(rdtest::kScenarioScreenP, rdtest::kScenarioScreenS, kPassword);
    if (!run.Problem().empty())
        return ns.Skip("no X server for the test: " + run.Problem());
    std::optional<rdtest::StartedDesktop> desktop;
    std::string session;
    ASSERT_NO_FATAL_FAILURE(StartTheSession(run, desktop, session));
    then(run, *desktop, session);
}

// P lets in only the holders of A's cookie (and the test): the desktop process is A's, on the
// display that A's agent named and with the Xauthority file it named; the service has no display
// of its own. SIGTERM to B's agent and service ends the session on both sides.
void StartsInAsSessionAndEndsInOrder(Run& run, const rdtest::StartedDesktop& desktop, const std::string& session)
{
    EXPECT_EQ(rdtest::ProcessStatusField(desktop.Pid(), "Uid:"), std::to_string(Run::UserOfA()));
    EXPECT_EQ(rdtest::ProcessEnvironment(desktop.Pid(), "DISPLAY"), run.P().Name());
    EXPECT_EQ(rdtest::ProcessEnvironment(desktop.Pid(), "XAUTHORITY"), run.MachineA().XAuthority().string());
    EXPECT_EQ(rdtest::ProcessEnvironment(run.DesktopStarter().Pid(), "DISPLAY"), std::nullopt);
    EXPECT_TRUE(run.DesktopStarter().FindInLog("process " + std::to_string(desktop.Pid()) + " of type 4 in OS session " +
                                               std::to_string(Run::UserOfA()) + " connected"))
        << run.Logs();

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(ExpectEnded(run, desktop, session));
    run.StopA();
    EXPECT_EQ(run.Logs().find(kPassword), std::string::npos);
}

TEST(ServiceRemoteControlTest, BsWindowStartsTheDesktopProcessInAsSessionAndStoppingAllEndsInOrder)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { AfterTheSessionStarted(ns, StartsInAsSessionAndEndsInOrder); });
}

// The person at B quits B's agent (Ctrl+Q in its main window) during the session and confirms
// the question: the agent asks S's service to stop and stops its own units; the test, as the service manager,
// then ends the agent and the service with SIGTERM, and the session ends on both sides, all in
// order.
void QuittingBsAgentEndsTheSessionAndStopsItsService(Run& run, const rdtest::StartedDesktop& desktop,
                                                     const std::string& session)
{
    const std::string title = std::string("^") + rdtest::MainWindowAtDisplay::kTitle + "$";
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "%1"},
                                   run.S().Name()),
              0);
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "ctrl+q"}, run.S().Name()), 0);
    // With the session running the agent asks first; Yes, the default button at the row's right end.
    const std::string question = "^Quit Rondelmark\\?$";
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", question}, run.S().Name()) == 0; },
        ProgramProcess::kWaitLimit))
        << run.Logs();
    ASSERT_EQ(rdtest::ClickLastButtonOf(question, run.S().Name()), 0);
    rdtest::ServiceAgentMachine& b = run.MachineB();
    ASSERT_TRUE(b.Service().Process().WaitForLog("the service is asked to stop (" + std::to_string(run.B().Uid()) + ")"))
        << run.Logs();
    const std::vector<std::string> serviceStop = {std::string("stop|--no-block|") + rdhelper::LaunchJobPaths::kServiceUnit + "|"};
    EXPECT_TRUE(rdtest::Eventually([&] { return b.ServiceSystemctlCalls() == serviceStop; }, ProgramProcess::kWaitLimit))
        << testing::PrintToString(b.ServiceSystemctlCalls());
    const std::vector<std::string> agentStops = {
        std::string("--user|stop|") + rdhelper::LaunchJobPaths::kDesktopUnit + "|",
        std::string("--user|stop|") + rdhelper::LaunchJobPaths::kGUIUnit + "|"};
    EXPECT_TRUE(rdtest::Eventually([&] { return b.AgentSystemctlCalls() == agentStops; }, ProgramProcess::kWaitLimit))
        << testing::PrintToString(b.AgentSystemctlCalls());
    EXPECT_TRUE(run.B().Running()) << "the agent waits for the service manager to end it";

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(ExpectEnded(run, desktop, session));
    EXPECT_EQ(b.AgentSystemctlCalls(), agentStops) << "nothing stopped twice";
    run.StopA();
    // A's machine was asked for nothing.
    EXPECT_EQ(run.MachineA().ServiceSystemctlCalls(), std::vector<std::string>{});
}

TEST(ServiceRemoteControlTest, QuittingBsAgentDuringTheSessionStopsItsServiceAndEndsTheSessionInOrder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the service stops only for root or an administrator (CI runs as root)";
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        AfterTheSessionStarted(ns, QuittingBsAgentEndsTheSessionAndStopsItsService);
    });
}

// The scenario's steps over the run with the services, as over the stand-alone one.
TEST(ServiceRemoteControlTest, WithTheServicesBControlsPFromSAndEverythingEndsInOrder)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { rdtest::ControlsPFromSAndEndsInOrder<rdtest::ServiceRemoteControlRun>(ns, kPassword); });
}

TEST(ServiceRemoteControlTest, WithTheServicesAsDenialStopsBsInputAndItsConsentBringsItBack)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        rdtest::UpToTheStep<rdtest::ServiceRemoteControlRun>(ns, kPassword, &Scenario::RemoteControlAskedDeniedAndAllowed, Scenario::kRemoteControlAfterConfirmation);
    });
}

TEST(ServiceRemoteControlTest, WithTheServicesTheDirectionChangeTurnsTheSessionAroundAndBack)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { rdtest::UpToTheStep<rdtest::ServiceRemoteControlRun>(ns, kPassword, &Scenario::DirectionChangeTurnsAroundAndBack); });
}

} // namespace
} // namespace serviceremotecontroltest

#endif
