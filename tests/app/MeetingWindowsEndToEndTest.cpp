// Three built programs of the full edition hold a meeting as the people at them would, each on an
// Xvfb of its own: O starts the meeting from its main window's menu and its ID is read from O's
// log; P1 and P2 join by typing the ID and the meeting's password into their main windows, the
// router asks O about each and O lets it in, and O's session control panel lists one row more
// for each; each joiner's side panel shows as soon as it is in. O locks the meeting from its
// participants' list: a joiner then waits, shown at the top of O's list, and O's answer to the
// question a click on it asks turns it away (it is told) or lets it in. SIGTERM ends every process
// with exit code 0.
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

// The shortest shown window of the program's title: a message box, not the main window.
std::string MessageBoxScript(const std::string& then)
{
    return "best=; for w in $(xdotool search --onlyvisible --name '^Rondelmark$'); do "
           "eval \"$(xdotool getwindowgeometry --shell \"$w\")\"; "
           "if [ \"$HEIGHT\" -lt 300 ]; then best=$w; fi; done; [ -n \"$best\" ] && w=$best && "
           "eval \"$(xdotool getwindowgeometry --shell \"$w\")\" && " +
           then;
}

bool MessageBoxShown(const std::string& display)
{
    return rdtest::RunOnDisplay({"sh", "-c", MessageBoxScript("true")}, display) == 0;
}

// Clicks the button of the bottom row whose middle lies that far from the box's right edge.
int ClickMessageBoxButton(const std::string& display, int fromRight)
{
    return rdtest::RunOnDisplay(
        {"sh", "-c",
         MessageBoxScript("xdotool mousemove --window \"$w\" $((WIDTH - " + std::to_string(fromRight) +
                          ")) $((HEIGHT - 23)) click 1")},
        display);
}

// The admission box's buttons from the right: allow, deny, cancel.
constexpr int kAllowFromRight = 59, kDenyFromRight = 145;

void LocksAndDecidesOnWhoWaits(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    MeetingWindowsRun run;
    if (!run.Available())
        GTEST_SKIP() << "no X server for the test: " << run.Problem();
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    const auto logs = [&] { return run.Logs(); };
    const std::string& displayO = run.Display(MeetingWindowsRun::O);
    const std::string& displayW = run.Display(MeetingWindowsRun::P1);
    const std::string meeting = run.HostMeeting();
    ASSERT_FALSE(meeting.empty()) << logs();
    const int alone = run.PanelHeightAfter(0);
    ASSERT_GT(alone, 0) << logs();
    const auto panel = rdtest::WindowNamed(displayO, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
    ASSERT_TRUE(panel) << logs();
    const std::string routerLog = run.Peers().router.Log();
    const auto routerSays = [&](const std::string& text) {
        return rdtest::Eventually([&] { return rdtest::FileText(routerLog).find(text) != std::string::npos; },
                                  ProgramProcess::kWaitLimit);
    };
    ProgramProcess& joiner = run.Program(MeetingWindowsRun::P1).Program();
    const std::string letIn = "meeting participant " + std::to_string(joiner.ComputerId()) + " let in";

    // The lock button of the participants' list, left of its invite button, below the frame's
    // header: the organizer's lock reaches the router.
    Click(displayO, panel->x + panel->width - 51, panel->y + 140);
    const std::string number = std::to_string(std::stoul(meeting.substr(1, 2) + meeting.substr(4, 3) + meeting.substr(8, 3)));
    ASSERT_TRUE(routerSays("meeting " + number + ": locked")) << logs();

    // W proves the password and waits: O's list shows W at its top, and a click on W asks.
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P1, meeting));
    ASSERT_TRUE(routerSays("waits at the locked meeting")) << logs();
    const int waiting = run.PanelHeightAfter(alone);
    ASSERT_GT(waiting, alone) << logs();
    const int firstRow = panel->y + 170;
    Click(displayO, panel->x + 100, firstRow);
    ASSERT_TRUE(rdtest::Eventually([&] { return MessageBoxShown(displayO); }, ProgramProcess::kWaitLimit)) << logs();

    // O denies: W is turned away and told so in a message box, and O's list no longer shows W.
    ASSERT_EQ(ClickMessageBoxButton(displayO, kDenyFromRight), 0);
    ASSERT_TRUE(routerSays("turns link")) << logs();
    EXPECT_TRUE(rdtest::Eventually([&] { return MessageBoxShown(displayW); }, ProgramProcess::kWaitLimit)) << logs();
    EXPECT_EQ(run.PanelHeightAfter(waiting), alone) << logs();
    EXPECT_EQ(run.Program(MeetingWindowsRun::O).Log().find(letIn), std::string::npos) << logs();

    // W closes the message and asks again; O allows: W joins with a row of its own.
    ASSERT_EQ(rdtest::ClickLastButtonOf("^Rondelmark$", displayW), 0);
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P1, meeting));
    ASSERT_EQ(run.PanelHeightAfter(alone), waiting) << logs();
    Click(displayO, panel->x + 100, firstRow);
    ASSERT_TRUE(rdtest::Eventually([&] { return MessageBoxShown(displayO); }, ProgramProcess::kWaitLimit)) << logs();
    ASSERT_EQ(ClickMessageBoxButton(displayO, kAllowFromRight), 0);
    EXPECT_TRUE(routerSays("the organizer admits link")) << logs();
    EXPECT_TRUE(run.Program(MeetingWindowsRun::O).Program().WaitForLog(letIn)) << logs();
    EXPECT_TRUE(joiner.WaitForLog("Received meeting sessionkey")) << logs();
    // W's participant row takes the waiting row's place.
    sleep(1);
    EXPECT_EQ(run.PanelHeight(), waiting) << logs();

    run.StopAll();
}

TEST(MeetingWindowsEndToEndTest, OLocksTheMeetingAndDeniesThenAdmitsWhoWaits)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { LocksAndDecidesOnWhoWaits(ns); });
}

TEST(MeetingWindowsEndToEndTest, OStartsAMeetingFromItsWindowAndTwoJoinByItsId)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { HoldsTheMeeting(ns); });
}

} // namespace
} // namespace meetingwindowsendtoendtest

#endif
