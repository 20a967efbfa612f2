// Three built programs of the full edition hold a meeting as the people at them would, each on an
// Xvfb of its own: O starts the meeting from its main window's menu and its ID is read from O's
// log; P1 and P2 join by typing the ID and the meeting's password into their main windows, the
// router asks O about each and O lets it in, and O's session control panel lists one row more
// for each; each joiner's side panel shows as soon as it is in. O locks the meeting from its
// participants' list, and a joiner then waits. SIGTERM ends every process with exit code 0.
#include "app/MeetingWindows.h"
#include "app/RemoteControlRun.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

    // O starts the meeting; its panel lists O alone.
    const std::string meeting = run.HostMeeting();
    ASSERT_FALSE(meeting.empty()) << logs();
    std::vector<int> heights = {run.PanelHeightAfter(0)};
    ASSERT_GT(heights.back(), 0) << logs();

    // Each joiner proves the password to the router, O lets it in, the joiner takes the meeting's
    // key, and O's session list gains its row.
    for (const auto side : {MeetingWindowsRun::P1, MeetingWindowsRun::P2}) {
        ASSERT_NO_FATAL_FAILURE(run.Join(side, meeting));
        ProgramProcess& joiner = run.Program(side).Program();
        ASSERT_TRUE(joiner.WaitForLog("CLoginClient: in the meeting " + meeting)) << logs();
        EXPECT_TRUE(run.Program(MeetingWindowsRun::O)
                        .Program()
                        .WaitForLog("CLoginServer: meeting participant " + std::to_string(joiner.ComputerId()) +
                                    " let in"))
            << logs();
        EXPECT_TRUE(joiner.WaitForLog("Received meeting sessionkey")) << logs();
        heights.push_back(run.PanelHeightAfter(heights.back()));
        ASSERT_GT(heights.back(), heights[heights.size() - 2]) << logs();
        // The joiner's side panel shows at once, before any presenter's screen.
        EXPECT_GT(run.PanelHeightAfter(0, side), 0) << logs();
    }
    // Three rows of one height: the second join added what the first did.
    EXPECT_EQ(heights[2] - heights[1], heights[1] - heights[0]);

    run.StopAll();
}

// The person at the display clicks there.
void Click(const std::string& display, int x, int y)
{
    EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
                                   display),
              0);
}

void LocksTheMeeting(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    MeetingWindowsRun run;
    if (!run.Available())
        GTEST_SKIP() << "no X server for the test: " << run.Problem();
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    const auto logs = [&] { return run.Logs(); };
    const std::string& displayO = run.Display(MeetingWindowsRun::O);
    const std::string meeting = run.HostMeeting();
    ASSERT_FALSE(meeting.empty()) << logs();
    ASSERT_GT(PanelHeightAfter(displayO, 0), 0) << logs();
    const auto panel = rdtest::WindowNamed(displayO, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
    ASSERT_TRUE(panel) << logs();
    const std::string routerLog = run.Peers().router.Log();
    const auto routerSays = [&](const std::string& text) {
        return rdtest::Eventually([&] { return rdtest::FileText(routerLog).find(text) != std::string::npos; },
                                  ProgramProcess::kWaitLimit);
    };

    // The lock button of the participants' list, left of its invite button, below the frame's
    // header: the organizer's lock reaches the router.
    Click(displayO, panel->x + panel->width - 51, panel->y + 140);
    const std::string number = std::to_string(std::stoul(meeting.substr(1, 2) + meeting.substr(4, 3) + meeting.substr(8, 3)));
    ASSERT_TRUE(routerSays("meeting " + number + ": locked")) << logs();

    // A joiner who proves the password is not let in: it waits for the organizer's decision.
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P1, meeting));
    ASSERT_TRUE(routerSays("waits at the locked meeting")) << logs();
    const uint32_t joiner = run.Program(MeetingWindowsRun::P1).Program().ComputerId();
    sleep(1);
    EXPECT_EQ(run.Program(MeetingWindowsRun::O).Log().find("meeting participant " + std::to_string(joiner) + " let in"),
              std::string::npos)
        << logs();

    run.StopAll();
}

TEST(MeetingWindowsEndToEndTest, OLocksTheMeetingFromItsPanelAndAJoinerWaits)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { LocksTheMeeting(ns); });
}

TEST(MeetingWindowsEndToEndTest, OStartsAMeetingFromItsWindowAndTwoJoinByItsId)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { HoldsTheMeeting(ns); });
}

} // namespace
} // namespace meetingwindowsendtoendtest

#endif
