// The organizer's own controls of a meeting of three built programs, as the people use them: O
// hosts from its main window and P1 and P2 join by its ID. O ends the meeting for everyone with
// its panel's close-all button, which puts the leave-or-end question to it in a box titled
// "Information": its answer ends every participant's session, and each program's panel goes.
#include "app/MeetingWindows.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace meetingrecordingendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::MeetingWindowsRun;
using rdtest::ProgramProcess;
using Screen = rdtest::ScreenPictureAtDisplay;

// Where the close-all button stands in the panel's header, from its top right corner.
constexpr int kCloseAllFromRight = 22, kCloseAllY = 28;

std::string Text(const wchar_t* key) { return rdhelper::WStringToUtf8(GetLocalizedWString(key)); }

std::optional<Box> PanelOn(const std::string& display)
{
    return rdtest::WindowNamed(display, Text(L"IDS_CLIENT_CONTROL_NAME"));
}

// O hosts and P1 and P2 join and are let in; the meeting's ID, empty when it failed.
std::string HoldMeeting(MeetingWindowsRun& run)
{
    const std::string meeting = run.HostMeeting();
    EXPECT_FALSE(meeting.empty()) << run.Logs();
    if (meeting.empty())
        return meeting;
    for (const auto side : {MeetingWindowsRun::P1, MeetingWindowsRun::P2}) {
        run.Join(side, meeting);
        ProgramProcess& joiner = run.Program(side).Program();
        EXPECT_TRUE(joiner.WaitForLog("CLoginClient: in the meeting " + meeting)) << run.Logs();
        EXPECT_TRUE(run.Program(MeetingWindowsRun::O)
                        .Program()
                        .WaitForLog("CLoginServer: meeting participant " + std::to_string(joiner.ComputerId()) + " let in"))
            << run.Logs();
        EXPECT_TRUE(joiner.WaitForLog("Received meeting sessionkey")) << run.Logs();
    }
    return meeting;
}

// The organizer presses its panel's close-all button: the question asks it whether to end the
// meeting for everyone, and the box's default answer, taken with Return, does. Every participant's
// session then ends and its panel goes.
TEST(MeetingRecordingEndToEndTest, TheOrganizerEndsTheMeetingForEveryoneFromItsPanel)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        MeetingWindowsRun run;
        if (!run.Available())
            return ns.Skip("no X server for the test: " + run.Problem());
        ASSERT_NO_FATAL_FAILURE(run.StartAll());
        ASSERT_FALSE(HoldMeeting(run).empty());
        rdtest::ScratchFolder files;
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            ASSERT_TRUE(rdtest::Eventually([&] { return PanelOn(run.Display(side)).has_value(); }, ProgramProcess::kWaitLimit))
                << "no panel on side " << side << "\n" << run.Logs();

        const std::string& display = run.Display(MeetingWindowsRun::O);
        const Box panel = *PanelOn(display);
        const Screen::Point closeAll{panel.x + panel.width - kCloseAllFromRight, panel.y + kCloseAllY};
        ASSERT_TRUE(Screen::Click(display, closeAll));
        std::optional<Box> box;
        ASSERT_TRUE(rdtest::Eventually([&] { return bool(box = rdtest::WindowNamed(display, Text(L"IDS_INFORMATION"))); },
                                       ProgramProcess::kWaitLimit))
            << "O's close-all button puts no question\n" << run.Logs();
        ASSERT_TRUE(Screen::Screenshot(display, files.Path() / "o-question.ppm"));
        rdtest::KeepPicture(files.Path() / "o-question.ppm");
        const std::string title = "^" + Text(L"IDS_INFORMATION") + "$";
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "%1"}, display), 0);
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Return"}, display), 0);

        EXPECT_TRUE(run.Program(MeetingWindowsRun::O).Program().WaitForLog("Manually closing connection")) << run.Logs();
        // The joiners' sessions end with the meeting, none of them asked.
        for (const auto side : {MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            EXPECT_TRUE(run.Program(side).Program().WaitForLog(" ended, mode 9, side 1")) << side << run.Logs();
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            EXPECT_TRUE(rdtest::Eventually([&] { return !PanelOn(run.Display(side)); }, ProgramProcess::kWaitLimit))
                << "side " << side << " keeps its panel\n" << run.Logs();
        run.StopAll();
    });
}

} // namespace
} // namespace meetingrecordingendtoendtest

#endif
