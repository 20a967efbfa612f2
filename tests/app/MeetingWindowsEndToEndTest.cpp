// Three built programs of the full edition hold a meeting as the people at them would, each on an
// Xvfb of its own: O starts the meeting from its main window's menu and its ID is read from O's
// log; P1 and P2 join by typing the ID and the meeting's password into their main windows, and the
// router, which asks O about each, admits them. SIGTERM ends every process with exit code 0.
#include "app/MeetingWindows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace meetingwindowsendtoendtest {
namespace {

using rdtest::MeetingWindowsRun;
using rdtest::ProgramProcess;

void HoldsTheMeeting(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    MeetingWindowsRun run;
    if (!run.Available())
        GTEST_SKIP() << "no X server for the test: " << run.Problem();
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    const auto logs = [&] { return run.Logs(); };

    const std::string meeting = run.HostMeeting();
    ASSERT_FALSE(meeting.empty()) << logs();

    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P1, meeting));
    EXPECT_TRUE(run.Program(MeetingWindowsRun::P1).Program().WaitForLog("CLoginClient: in the meeting " + meeting))
        << logs();
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P2, meeting));
    EXPECT_TRUE(run.Program(MeetingWindowsRun::P2).Program().WaitForLog("CLoginClient: in the meeting " + meeting))
        << logs();

    if (const char* dump = std::getenv("RD_DUMP_LOGS"))
        std::ofstream(dump) << logs();
    run.StopAll();
}

TEST(MeetingWindowsEndToEndTest, OStartsAMeetingFromItsWindowAndTwoJoinByItsId)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { HoldsTheMeeting(ns); });
}

} // namespace
} // namespace meetingwindowsendtoendtest

#endif
